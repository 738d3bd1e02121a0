// libFuzzer target: what the administration reads from a client before any
// handler acts on it: a JSON request object (and writing its texts back),
// an upload's type and file name, a closing time, an address:port, a
// list's page number, a picture's size from its header.
#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AdminCall.h"
#include "core/DateTime.h"
#include "core/Json.h"
#include "program/HostSettings.h"
#include "program/editing/PictureSize.h"
#include "program/editing/Uploads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorin;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TJsonObject object;
  std::string error;
  if (ParseJsonObject(bytes, object, error)) {
    TJsonWriter writer;
    writer.BeginObject();
    for (const auto& [name, value] : object) writer.Field(name, value.Text);
    writer.EndObject();
    TJsonObject again;
    if (!ParseJsonObject(writer.Text(), again, error)) __builtin_trap();  // what we write reads
  }
  (void)SniffUpload(bytes, bytes.substr(0, 64));
  if (const auto size = ReadPictureSize(bytes);
      size && (size->Width > 0xFFFFFFFFu || size->Height > 0xFFFFFFFFu))
    __builtin_trap();  // a header names at most 32 bits a side
  if (SafeFileName(bytes).find('/') != std::string::npos) __builtin_trap();
  if (const auto t = ParseIsoDateTime(bytes.substr(0, 19));
      t && !ParseIsoDateTime(FormatIsoDateTime(*t)))
    __builtin_trap();
  // A list's page parameter: in range, and its rows' offset never overflows.
  for (const int64_t last : {int64_t{1}, int64_t{7}, MaxPageFor(20)}) {
    const int64_t page = PageNumber(bytes.substr(0, 32), last);
    if (page < 1 || page > last) __builtin_trap();
    int64_t offset = 0;
    if (__builtin_mul_overflow(page - 1, int64_t{21}, &offset)) __builtin_trap();
  }
  TAdminListen listen;
  (void)ParseAdminListen(std::string(bytes.substr(0, 64)), listen, error);
  return 0;
}
