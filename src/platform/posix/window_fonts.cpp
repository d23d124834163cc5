// The page's body text is laid out for Tahoma's metrics ("Segoe UI", Tahoma).
// Debian's fonts-wine carries a Tahoma-compatible face but keeps it out of
// fontconfig's folders, so the view falls back to a wider face and the bar
// labels no longer fit. Where fontconfig knows neither family, the view's
// processes get a configuration that adds that face alone to the system's.
#include <cstdlib>

#include <fontconfig/fontconfig.h>

#include "common/fs.h"
#include "platform/runtime_folder.h"
#include "platform/window.h"

namespace vesk {
namespace {

constexpr std::string_view kWineFonts = "/usr/share/wine/fonts";

// Whether fontconfig answers a request for `family` with that family itself
// rather than a substitute.
bool knowsFamily(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern) return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* found = nullptr;
    bool same = match && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch &&
                FcStrCmpIgnoreCase(found, reinterpret_cast<const FcChar8*>(family)) == 0;
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return same;
}

std::string xmlText(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The system's configuration (or the one FONTCONFIG_FILE already names), plus
// the fonts-wine folder with everything in it but the Tahoma faces rejected.
std::string fontConfig(const std::string& base) {
    const std::string dir = xmlText(kWineFonts);
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n";
    if (!base.empty()) text += "  <include ignore_missing=\"yes\">" + xmlText(base) + "</include>\n";
    text += "  <dir>" + dir +
            "</dir>\n"
            "  <selectfont>\n"
            "    <acceptfont><glob>" +
            dir +
            "/tahoma*.ttf</glob></acceptfont>\n"
            "    <rejectfont><glob>" +
            dir +
            "/*</glob></rejectfont>\n"
            "  </selectfont>\n"
            "</fontconfig>\n";
    return text;
}

}  // namespace

void prepareWindowFonts() {
    if (!statPath(joinPath(kWineFonts, "tahoma.ttf"))) return;
    if (!FcInit() || knowsFamily("Segoe UI") || knowsFamily("Tahoma")) return;

    std::string base;
    if (FcChar8* name = FcConfigGetFilename(nullptr, nullptr)) {
        base = reinterpret_cast<const char*>(name);
        FcStrFree(name);
    }
    // Without a private folder the view keeps its fallback face.
    const std::string folder = privateRuntimeFolder();
    if (folder.empty()) return;
    const std::string path = joinPath(folder, "vesk-launcher-fonts.conf");
    const std::string text = fontConfig(base);
    auto current = readFile(path);
    if ((!current || *current != text) && replaceFile(path, text)) return;
    ::setenv("FONTCONFIG_FILE", path.c_str(), 1);
}

}  // namespace vesk
