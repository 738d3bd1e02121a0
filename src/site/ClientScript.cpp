/*
 * Hands out the browser texts built into the program and keeps the main script's copy in the web
 * folder. Texts are picked by position, so the generated list must keep its order.
 */
#include "ClientScript.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/Embedded.h"
#include "core/Text.h"

namespace quorin {

const std::vector<TEmbeddedFile>& ClientScriptFiles();  // generated

std::string_view ClientScriptText() {
  return ClientScriptFiles().front().Content;
}

std::string_view WorkScriptText() {
  return ClientScriptFiles().at(1).Content;
}

std::string_view LiveScriptText() {
  return ClientScriptFiles().at(2).Content;
}

std::string_view LiveStyleText() {
  return ClientScriptFiles().at(3).Content;
}

std::filesystem::path ClientScriptFile(const std::filesystem::path& webFolder) {
  return webFolder / "Template" / "Default" / "inc";
}

void WriteClientScript(const std::filesystem::path& file) {
  const std::string bytes = Utf8ToGb18030(ClientScriptText());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a failure in the last bytes, such
  // as a full disk.
  out.close();
  if (!out) throw std::runtime_error("Cannot write the client script " + file.string());
}

void ClearClientScript(const std::filesystem::path& file) noexcept {
  // Opening with trunc does the emptying; a failed open only sets the stream's state.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
}

}  // namespace quorin
