#include "support/process_win32.h"

#include <stdexcept>
#include <thread>

#include "base/win32/win32text.h"

namespace testutil {

namespace {

// Quotes one argument the way the C runtime splits a command line; a plain
// one stays bare, as programs that read the line themselves (NSIS's /S) need.
std::wstring quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return toWide(arg);
    std::wstring out = L"\"";
    int backslashes = 0;
    for (wchar_t c : toWide(arg)) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
}

}  // namespace

WinProcess::WinProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       Streams streams) {
    std::wstring cmdline = quoted(exe);
    for (const std::string& a : args) cmdline += L" " + quoted(a);
    const bool toFiles = streams == Streams::files;
    HANDLE out = toFiles ? inheritableFile(output_.file("stdout")) : nullptr;
    HANDLE err = toFiles ? inheritableFile(output_.file("stderr")) : nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = toWide(cwd);
    const BOOL started = CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (out) CloseHandle(out);
    if (err) CloseHandle(err);
    if (!started) throw std::runtime_error("CreateProcessW failed for " + exe);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
}

WinProcess::~WinProcess() {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
}

std::optional<DWORD> WinProcess::wait(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

HWND findWindowOf(DWORD pid, const wchar_t* cls) {
    for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w; w = FindWindowExW(nullptr, w, cls, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) return w;
    }
    return nullptr;
}

bool chooseFromTrayMenu(const WinProcess& program, int upPresses) {
    using namespace std::chrono_literals;
    constexpr UINT iconMessage = WM_APP + 1;  // the tray window's icon events
    HWND tray = nullptr;
    if (!waitFor([&] { return (tray = findWindowOf(program.id(), L"MervaneTrayWindow")); }, 30s)) return false;
    // The menu opens once the tray is ready, a moment after its window exists.
    const bool opened = waitFor(
        [&] {
            PostMessageW(tray, iconMessage, 1, WM_RBUTTONUP);
            return waitFor([&] { return findWindowOf(program.id(), L"#32768") != nullptr; }, 1s);
        },
        20s);
    if (!opened) return false;
    // Up from no selection takes the last entry.
    for (int i = 0; i < upPresses; ++i) {
        pressKeys({VK_UP});
        std::this_thread::sleep_for(100ms);
    }
    pressKeys({VK_RETURN});
    return true;
}

void pressKeys(const std::vector<WORD>& keys) {
    std::vector<INPUT> inputs;
    for (WORD k : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = k;
        inputs.push_back(in);
    }
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = *k;
        in.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace testutil
