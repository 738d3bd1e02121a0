// The browser script every page includes ("/Template/Default/inc"). Its text
// is built into the program (resources/client/inc) and written to the web
// folder while the service runs; a stopped service leaves the file empty.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorin {

// The script as UTF-8 with CR LF line ends.
std::string_view ClientScriptText();

// The worker that finds a work challenge's nonces ("/BallotWork.js"; ASCII).
std::string_view WorkScriptText();
// The presentation page's script and style sheet (/Live.js, /Live.css).
std::string_view LiveScriptText();
std::string_view LiveStyleText();

// The script file of a web folder: "Template/Default/inc".
std::filesystem::path ClientScriptFile(const std::filesystem::path& webFolder);

// Writes the script (GB18030-encoded) into the file, replacing it. Raises
// std::runtime_error when the file cannot be written.
void WriteClientScript(const std::filesystem::path& file);

// Creates or truncates the file to length 0. Never raises.
void ClearClientScript(const std::filesystem::path& file) noexcept;

}  // namespace quorin
