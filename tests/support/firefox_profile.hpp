#pragma once

#include <filesystem>
#include <string>

// Firefox profiles as a user's own Firefox makes them, for tests of what finds and changes them.
namespace test_support {

// Where Firefox keeps a user's profiles.ini. Firefox 153 keeps HOME/.mozilla/firefox once that
// folder exists, and otherwise uses $XDG_CONFIG_HOME/mozilla/firefox (HOME/.config/...).
enum class FirefoxProfileRoot { dot_mozilla, xdg_config };

// Makes a profile called `name` in the folder `name` under `root`, the way Firefox does:
// `firefox-esr -CreateProfile` registers it in profiles.ini, then one start and end of the
// browser fills it (cert9.db, key4.db, prefs.js). Its folder; throws std::runtime_error on a
// failure, or when HOME/.mozilla/firefox exists and the XDG root is asked for.
std::filesystem::path make_firefox_profile(const std::filesystem::path& home, const std::string& name,
                                           FirefoxProfileRoot root = FirefoxProfileRoot::dot_mozilla);

}  // namespace test_support
