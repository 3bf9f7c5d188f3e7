#pragma once
// Starting programs from the Windows tests: CreateProcessW with standard
// output and error in files. Only the process started here is ever ended.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace testutil {

// Where the started program's standard output and error go: files the test
// reads, or nowhere, as for a program started from the desktop.
enum class Streams { files, none };

class WinProcess {
public:
    WinProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = "",
               Streams streams = Streams::files);
    // Ends the process if it still runs.
    ~WinProcess();
    WinProcess(const WinProcess&) = delete;
    WinProcess& operator=(const WinProcess&) = delete;

    DWORD id() const { return id_; }
    // The exit status once the process has ended, or nothing after `timeout`.
    std::optional<DWORD> wait(std::chrono::milliseconds timeout);
    std::string out() const { return readFile(output_.file("stdout")); }
    std::string err() const { return readFile(output_.file("stderr")); }

private:
    TempDir output_;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// A top-level window of process `pid` with window class `cls`, or null.
HWND findWindowOf(DWORD pid, const wchar_t* cls);

// Opens the tray menu of the running mervane.exe `program` and chooses the
// entry `upPresses` up from the bottom: one takes "Beenden", five
// "Galerie...". False when the tray or its menu did not appear.
bool chooseFromTrayMenu(const WinProcess& program, int upPresses);

// Types keys with SendInput: each virtual key of `keys` goes down in order,
// then all come up in reverse order.
void pressKeys(const std::vector<WORD>& keys);

}  // namespace testutil
