// The scripted desktop, drawn offscreen by the toolkit.
#include "support/textscreens.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>

#include "ui/gui.h"
#include "ui/render.h"

namespace {

// Shared by tests and benchmarks, so no test framework here: an empty
// picture makes every test that reads it fail.
template <class T>
T failed(const std::string& why, T empty) {
    std::fprintf(stderr, "textscreens: %s\n", why.c_str());
    return empty;
}

struct Painter {
    std::vector<ui::op::Fill> fills;
    std::vector<ui::op::Text> texts;
    DrawnScreen* out;

    void fill(float x0, float y0, float x1, float y1, std::uint32_t hex) {
        fills.push_back({{x0, y0, x1, y1}, ui::rgba(hex)});
    }
    void text(float x, float y, float px, std::uint32_t hex, std::string s) {
        out->texts.push_back({s, {int(x), int(y), int(px * 0.62f * float(s.size())), int(px * 1.3f)}});
        texts.push_back({{x, y}, std::move(s), px, ui::rgba(hex)});
    }
};

const char* const firstDocument[] = {
    "Rechnung Nummer 2024-117 vom 3. Januar",
    "Kunde: Müller Maschinenbau GmbH, Hauptstraße 12",
    "Leistung: Wartung der Anlage im Dezember",
    "Betrag netto 1.480,00 Euro zuzüglich Umsatzsteuer",
    "Zahlbar innerhalb von vierzehn Tagen ohne Abzug",
    "Bitte geben Sie bei der Überweisung die Nummer an",
    "Invoice summary for the quarterly maintenance contract",
    "Payment received from the customer on Wednesday",
};
const char* const secondDocument[] = {
    "Protokoll der Besprechung am Donnerstag",
    "Teilnehmer: Schneider, Weber, Fischer",
    "Entscheidung: Umstellung auf neue Software",
    "Meeting notes about the migration schedule",
    "Nächste Schritte werden bis Freitag geklärt",
};
const char* const typedLine[] = {"Zahlung", "eingegangen", "am", "Freitag", "vollständig", "erledigt"};
const char* const terminalLines[] = {
    "user@host:~/projekte$ make install",
    "Compiling sources into build directory",
    "Linking executable recorder finished",
    "Installing configuration files",
    "user@host:~/projekte$ git status",
    "Changes not staged for commit",
};
const char* const pageLines[] = {
    "Wetterbericht für Hamburg und Umgebung",
    "Morgen wechselnd bewölkt mit einzelnen Schauern",
    "Temperatures between twelve and sixteen degrees",
    "Wind aus westlicher Richtung, mäßig bis frisch",
    "Übersicht der Vorhersage für die ganze Woche",
    "Weekend forecast shows sunshine and light breeze",
    "Pollenflug gering, Luftqualität gut",
    "Sonnenaufgang um acht Uhr, Untergang nachmittags",
    "Further updates follow tomorrow morning",
    "Hinweise zum Datenschutz und Impressum",
};

void topBar(Painter& p, const DesktopState& s) {
    p.fill(0, 0, desktopWidth, 28, 0x2d2d2dff);
    p.text(12, 6, 13, 0xe8e8e8ff, "Aktivitäten   Dateien   Einstellungen");
    p.text(1810, 6, 13, 0xe8e8e8ff, "Mo 14:" + std::string(s.clockMinute < 10 ? "0" : "") + std::to_string(s.clockMinute));
}

void editor(Painter& p, const DesktopState& s) {
    p.fill(0, 40, 940, desktopHeight, 0xffffffff);
    p.fill(0, 40, 940, 72, 0xe4e4e4ff);
    p.text(16, 46, 16, 0x202020ff, s.otherDocument ? "Protokoll.txt - Texteditor" : "Rechnung_2024.txt - Texteditor");
    float y = 90;
    auto lines = s.otherDocument ? std::span<const char* const>(secondDocument) : std::span<const char* const>(firstDocument);
    for (const char* line : lines) {
        p.text(16, y, 14, 0x1a1a1aff, line);
        y += 22;
    }
    std::string typed;
    for (int i = 0; i < s.typedWords && i < int(std::size(typedLine)); ++i) typed += (i ? " " : "") + std::string(typedLine[i]);
    if (!typed.empty()) p.text(16, y, 14, 0x1a1a1aff, typed);
}

void terminal(Painter& p) {
    p.fill(960, 40, desktopWidth, 520, 0x1e1e1eff);
    float y = 52;
    for (const char* line : terminalLines) {
        p.text(972, y, 13, 0xd0d0d0ff, line);
        y += 20;
    }
}

void browser(Painter& p, const DesktopState& s) {
    p.fill(960, 540, desktopWidth, desktopHeight, 0xfafafaff);
    p.text(976, 552, 20, 0x103060ff, "Nachrichten und Wetter");
    float y = 590;
    for (std::size_t i = std::size_t(s.scrollLines); i < std::size(pageLines); ++i) {
        p.text(976, y, 12, 0x303030ff, pageLines[i]);
        y += 18;
    }
    if (s.cjkLine) p.text(976, y + 10, 20, 0x303030ff, chineseLine);
}

void dialog(Painter& p) {
    p.fill(980, 300, 1400, 440, 0xa0a0a0ff);
    p.text(996, 316, 13, 0x101010ff, "Möchten Sie die Änderungen speichern?");
    p.fill(1000, 390, 1120, 420, 0xb8b8b8ff);
    p.text(1014, 396, 13, 0x101010ff, "Abbrechen");
    p.fill(1260, 390, 1380, 420, 0xb8b8b8ff);
    p.text(1274, 396, 13, 0x101010ff, "Speichern");
}

void notification(Painter& p) {
    p.fill(1520, 40, 1900, 120, 0x3a3a3aff);
    p.text(1536, 52, 14, 0xffffffff, "Neue Nachricht von Anna");
    p.text(1536, 80, 13, 0xd8d8d8ff, "Besprechung verschoben auf Donnerstag");
}

Image render(const Painter& p) {
    ui::Point size{desktopWidth, desktopHeight};
    auto gui = ui::Gui::create(1);
    auto off = ui::Offscreen::create(size);
    if (!gui || !off) return failed("offscreen renderer unavailable", Image());
    auto draw = [&](ui::Context& ctx) {
        for (const auto& f : p.fills) ctx.add(f);
        for (const auto& t : p.texts) ctx.add(t);
    };
    ImDrawData* data = (*gui)->frame(size, ui::Clock::now(), draw);
    if (auto s = off->draw(**gui, data, ui::rgba(0xf3f3f3ff)); !s) return failed(s.error().msg, Image());
    const SDL_Surface& surface = off->surface();
    Image out(desktopWidth, desktopHeight);
    for (int y = 0; y < desktopHeight; ++y)
        std::memcpy(out.row(y), static_cast<const std::uint8_t*>(surface.pixels) + y * surface.pitch, desktopWidth * 4);
    return out;
}

}  // namespace

DrawnScreen drawDesktop(const DesktopState& state) {
    DrawnScreen screen;
    Painter p{{}, {}, &screen};
    topBar(p, state);
    editor(p, state);
    terminal(p);
    browser(p, state);
    dialog(p);
    if (state.notification) notification(p);
    screen.rgba = render(p);
    return screen;
}

std::vector<DesktopState> workingSequence() {
    std::vector<DesktopState> seq{DesktopState{}};
    auto next = [&](auto change) {
        DesktopState s = seq.back();
        change(s);
        seq.push_back(s);
    };
    for (int i = 0; i < 6; ++i) next([](DesktopState& s) { ++s.typedWords; });
    next([](DesktopState& s) { s.clockMinute = 6; });
    next([](DesktopState& s) { s.notification = true; });
    next([](DesktopState& s) { s.notification = false; });
    for (int i = 0; i < 3; ++i) next([](DesktopState& s) { ++s.scrollLines; });
    next([](DesktopState& s) { s.clockMinute = 7; });
    next([](DesktopState& s) { s.otherDocument = true; });
    next([](DesktopState& s) { s.typedWords = 0; });
    next([](DesktopState& s) {
        s.otherDocument = false;
        s.typedWords = 6;
    });  // and back
    return seq;
}

GreyImage storedGrey(const Image& rgba) {
    JpegEncoder encoder;
    auto jpeg = encoder.encode(rgba.view(), 50);
    if (!jpeg) return failed(jpeg.error().msg, GreyImage());
    auto decoded = decodeJpeg(*jpeg);
    if (!decoded) return failed(decoded.error().msg, GreyImage());
    return toGrey(decoded->view());
}

std::string comparable(const std::string& word) {
    auto isPunct = [](unsigned char c) { return c < 0x80 && !std::isalnum(c); };
    std::size_t b = 0, e = word.size();
    while (b < e && isPunct(word[b])) ++b;
    while (e > b && isPunct(word[e - 1])) --e;
    std::string out = word.substr(b, e - b);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) out[i] = char(std::tolower(c));
        // Ä Ö Ü in UTF-8 are C3 84/96/9C; their lower case is 0x20 higher.
        else if (c == 0xC3 && i + 1 < out.size() && (out[i + 1] == '\x84' || out[i + 1] == '\x96' || out[i + 1] == '\x9C')) {
            out[i + 1] = char(out[i + 1] + 0x20);
            ++i;
        }
    }
    return out;
}

std::vector<ExpectedWord> wordsOf(const DrawnScreen& screen) {
    std::vector<ExpectedWord> out;
    for (const DrawnText& t : screen.texts) {
        std::size_t start = 0;
        while (start < t.text.size()) {
            std::size_t end = t.text.find(' ', start);
            if (end == std::string::npos) end = t.text.size();
            std::string w = comparable(t.text.substr(start, end - start));
            // Code points, counted by the bytes that start one; inner punctuation rules a word out.
            int letters = 0;
            bool plain = true;
            for (unsigned char c : w) {
                letters += (c & 0xC0) != 0x80;
                plain = plain && (c >= 0x80 || std::isalnum(c));
            }
            if (letters >= 4 && plain) out.push_back({w, t.box});
            start = end + 1;
        }
    }
    return out;
}
