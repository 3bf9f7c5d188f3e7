#pragma once
// Where the text recognizer's language data lies, and whether a language
// is there. The default folder has one implementation per platform
// (tessdata_linux.cpp, tessdata_win32.cpp).
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

// The platform's folder of Tesseract language data.
std::filesystem::path defaultTessdataDir();
// TESSDATA_PREFIX when set, as Tesseract itself reads it; else the default.
std::filesystem::path tessdataDir();

// Every name a plain language name ("deu", "chi_sim") whose data file is in
// tessdataDir(); the error text names the first that is not.
Status checkOcrLanguages(const std::vector<std::string>& languages);
