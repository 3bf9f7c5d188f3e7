// Debian's folder of Tesseract 5 language data (packages tesseract-ocr-*).
#include "os/tessdata.h"

std::filesystem::path defaultTessdataDir() { return "/usr/share/tesseract-ocr/5/tessdata"; }
