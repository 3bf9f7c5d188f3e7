#pragma once
// Desktop screens with real text for the recognizer's tests and benchmarks:
// drawn by the toolkit with its fonts (DejaVu, FreeType), light and dark
// areas, small UI text and a mid-grey dialog, German and English words. A
// scripted working sequence changes them the way a working day does.
#include <string>
#include <vector>

#include "core/imaging.h"
#include "core/textregions.h"

// The state of the scripted desktop.
struct DesktopState {
    int typedWords = 0;     // words typed into the editor's last line
    int clockMinute = 5;    // the top bar's clock, 14:MM
    bool notification = false;
    int scrollLines = 0;    // lines the browser page is scrolled by
    bool otherDocument = false;  // the editor shows another file (a window switch)
    bool cjkLine = false;   // a line of Chinese in the browser page
};

struct DrawnText {
    std::string text;
    TextRect box;  // where the text's line lies, in frame pixels
};

struct DrawnScreen {
    Image rgba;  // RGBA
    std::vector<DrawnText> texts;
};

// The Chinese line the browser page shows with cjkLine.
inline constexpr const char* chineseLine = "今天的天气预报很好";

inline constexpr int desktopWidth = 1920, desktopHeight = 1080;

DrawnScreen drawDesktop(const DesktopState& state);

// The states of the scripted sequence: typing a line, the clock, a
// notification coming and going, scrolling, switching windows and back.
std::vector<DesktopState> workingSequence();

// What the recorder stores and reads back: a quality-50 JPEG decoded to grey.
GreyImage storedGrey(const Image& rgba);

// The words of 4 or more letters or digits in the drawn texts, punctuation
// taken off, with the box of the line they are on.
struct ExpectedWord {
    std::string text;
    TextRect line;
};
std::vector<ExpectedWord> wordsOf(const DrawnScreen& screen);

// Lower case for ASCII and the German letters, punctuation stripped from
// both ends, for comparing read words with drawn ones.
std::string comparable(const std::string& word);
