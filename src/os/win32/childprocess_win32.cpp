// Child processes on Windows: two named pipes per child, overlapped on our
// side so every read and write can give up at its deadline; the child
// inherits exactly its two pipe ends (a handle list), starts in the idle
// priority class and enters background mode itself (only a process can put
// itself there).
#include "os/childprocess.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "base/win32/win32error.h"
#include "base/win32/win32text.h"

namespace {

constexpr DWORD pipeBuffer = 1 << 16;

DWORD msUntil(ChildProcess::Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return DWORD(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// One overlapped transfer, cancelled at the deadline.
Status transfer(HANDLE pipe, void* data, DWORD size, bool writing, ChildProcess::Deadline deadline, DWORD& done) {
    OVERLAPPED ov{};
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::unexpected(windowsError("CreateEventW", "", GetLastError()));
    ov.hEvent = event.get();
    BOOL ok = writing ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING)
        return std::unexpected(windowsError(writing ? "an hilfsprogramm schreiben" : "von hilfsprogramm lesen", "",
                                            GetLastError()));
    if (WaitForSingleObject(ov.hEvent, msUntil(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &done, TRUE);
        return fail("hilfsprogramm antwortet nicht rechtzeitig", std::make_error_code(std::errc::timed_out));
    }
    if (!GetOverlappedResult(pipe, &ov, &done, FALSE))
        return fail("hilfsprogramm hat die verbindung beendet", std::make_error_code(std::errc::broken_pipe));
    if (done == 0 && size > 0)
        return fail("hilfsprogramm hat die verbindung beendet", std::make_error_code(std::errc::broken_pipe));
    return {};
}

class WinChild final : public ChildProcess {
public:
    WinChild(UniqueHandle process, DWORD id, UniqueHandle toChild, UniqueHandle fromChild)
        : process_(std::move(process)), id_(id), toChild_(std::move(toChild)), fromChild_(std::move(fromChild)) {}
    ~WinChild() override {
        if (process_) {
            kill();
            (void)wait();
        }
    }

    Status write(std::span<const std::uint8_t> bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            DWORD done = 0, chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (auto s = transfer(toChild_.get(), const_cast<std::uint8_t*>(bytes.data()), chunk, true, deadline, done); !s)
                return s;
            bytes = bytes.subspan(done);
        }
        return {};
    }

    Status read(std::span<std::uint8_t> bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            DWORD done = 0, chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (auto s = transfer(fromChild_.get(), bytes.data(), chunk, false, deadline, done); !s) return s;
            bytes = bytes.subspan(done);
        }
        return {};
    }

    void kill() override {
        if (process_) TerminateProcess(process_.get(), 137);
    }

    Result<int> wait() override {
        if (!process_) return fail("hilfsprogramm wurde schon abgewartet");
        WaitForSingleObject(process_.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        process_.reset();
        return int(code);
    }

    std::int64_t pid() const override { return id_; }

private:
    UniqueHandle process_;
    DWORD id_;
    UniqueHandle toChild_, fromChild_;
};

std::wstring uniquePipeName() {
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\mervane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1));
}

// Our overlapped end and the child's inheritable end of one direction.
struct PipePair {
    UniqueHandle ours, theirs;
};

Result<PipePair> makePipe(bool childReads) {
    std::wstring name = uniquePipeName();
    DWORD access = (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                   FILE_FLAG_FIRST_PIPE_INSTANCE;
    PipePair p;
    p.ours = ownFileHandle(CreateNamedPipeW(name.c_str(), access, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                            1, pipeBuffer, pipeBuffer, 0, nullptr));
    if (!p.ours) return std::unexpected(windowsError("CreateNamedPipeW", toUtf8(name), GetLastError()));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    p.theirs = ownFileHandle(CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
    if (!p.theirs) return std::unexpected(windowsError("CreateFileW", toUtf8(name), GetLastError()));
    return p;
}

// An argument as the C runtime splits command lines: in quotes, with
// backslashes doubled where a quote or the closing quote follows them.
std::wstring quotedArg(const std::string& arg) {
    std::wstring in = toWide(arg), out = L"\"";
    std::size_t pendingBackslashes = 0;
    for (wchar_t c : in) {
        if (c == L'\\') { ++pendingBackslashes; continue; }
        std::size_t n = c == L'"' ? 2 * pendingBackslashes + 1 : pendingBackslashes;
        out.append(n, L'\\').push_back(c);
        pendingBackslashes = 0;
    }
    return out.append(2 * pendingBackslashes, L'\\') + L"\"";
}

std::wstring nameOf(std::wstring_view entry) {
    // Entries like "=C:=C:\dir" keep their leading '=' as part of the name.
    std::wstring name(entry.substr(0, entry.find(L'=', 1)));
    for (wchar_t& c : name) c = wchar_t(std::towupper(c));
    return name;
}

// The inherited environment block with `additions` in place of entries of the same name.
std::wstring environmentBlock(const std::vector<std::string>& additions) {
    std::vector<std::wstring> added;
    for (const std::string& a : additions) added.push_back(toWide(a));
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            std::wstring_view entry = e;
            bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring& a) { return nameOf(a) == nameOf(entry); });
            if (!replaced) block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    for (const std::wstring& a : added) block.append(a).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct AttributeList {
    std::vector<std::uint8_t> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() { if (list) DeleteProcThreadAttributeList(list); }
};

Status restrictInheritance(AttributeList& attrs, HANDLE (&handles)[2]) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return std::unexpected(windowsError("InitializeProcThreadAttributeList", "", GetLastError()));
    attrs.list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr))
        return std::unexpected(windowsError("UpdateProcThreadAttribute", "", GetLastError()));
    return {};
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawnChild(const std::string& program, const ChildOptions& options) {
    auto input = makePipe(true);
    if (!input) return std::unexpected(input.error());
    auto output = makePipe(false);
    if (!output) return std::unexpected(output.error());
    HANDLE inherited[2] = {input->theirs.get(), output->theirs.get()};
    AttributeList attrs;
    if (auto s = restrictInheritance(attrs, inherited); !s) return std::unexpected(s.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input->theirs.get();
    si.StartupInfo.hStdOutput = output->theirs.get();
    si.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.lpAttributeList = attrs.list;
    std::wstring cmdline = quotedArg(program);
    for (const std::string& a : options.args) cmdline += L" " + quotedArg(a);
    std::wstring env = environmentBlock(options.env);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    if (options.idle) flags |= IDLE_PRIORITY_CLASS;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(toWide(program).c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr,
                        &si.StartupInfo, &pi))
        return std::unexpected(windowsError("starten", program, GetLastError()));
    CloseHandle(pi.hThread);
    return std::unique_ptr<ChildProcess>(new WinChild(UniqueHandle(pi.hProcess), pi.dwProcessId,
                                                      std::move(input->ours), std::move(output->ours)));
}

Result<std::string> executableDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return std::unexpected(windowsError("GetModuleFileNameW", "", GetLastError()));
        if (n < path.size()) { path.resize(n); break; }
        path.resize(path.size() * 2);
    }
    return toUtf8(path.substr(0, path.find_last_of(L"\\/")));
}
