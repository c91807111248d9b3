/*
 * Keeps the window's placement in the settings file beside the executable. Four integers of
 * section WindowProperties are read, each falling back to the struct's default, and are written
 * back with one whole-file store each.
 */
#include "windowplacement.h"

#include "inifile.h"

namespace tarnwell {

namespace {
constexpr std::string_view kSection = "WindowProperties";
}

std::string iniFilePathFor(const std::string& executablePath) {
    return directoryPart(executablePath) + sIniFileName;
}

std::string defaultIniFilePath() {
    return iniFilePathFor(executablePath());
}

WindowPlacement ReadWindowPlacement(const std::string& iniPath) {
    const IniFile dfIniFile(iniPath);
    WindowPlacement placement;
    // Each default handed in is the member's initializer, for example Height 340.
    placement.Height = dfIniFile.readInteger(kSection, "Height", placement.Height);
    placement.Width = dfIniFile.readInteger(kSection, "Width", placement.Width);
    placement.Top = dfIniFile.readInteger(kSection, "Top", placement.Top);
    placement.Left = dfIniFile.readInteger(kSection, "Left", placement.Left);
    return placement;
}

void WriteWindowPlacement(const std::string& iniPath, std::int32_t Height, std::int32_t Width,
                          std::int32_t Top, std::int32_t Left) {
    // Removes leftovers of killed stores once, before this series of four stores, as
    // removeLeftoverFiles requires.
    removeLeftoverFiles(iniPath);
    // One object serves all four writes, so each store builds on the document the previous one
    // wrote.
    IniFile dfIniFile(iniPath);
    dfIniFile.writeInteger(kSection, "Height", Height);
    dfIniFile.writeInteger(kSection, "Width", Width);
    dfIniFile.writeInteger(kSection, "Top", Top);
    dfIniFile.writeInteger(kSection, "Left", Left);
}

} // namespace tarnwell
