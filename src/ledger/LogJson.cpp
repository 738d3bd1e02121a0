/*
 * Converts a head to a JSON object and back; both functions use the same field names, so a field
 * changed in one must change in the other.
 */
#include "LogJson.h"

#include "core/Json.h"

namespace quorin {

std::string HeadJson(const TLogHeadRow& h) {
  TJsonWriter json;
  json.BeginObject()
      .Field("poll", int64_t{h.PollID})
      .Field("size", h.Size)
      .Field("root", h.Root)
      .Field("time", h.Time)
      .Field("signature", h.Signature)
      .Field("ballots", h.Ballots)
      .Field("voided", h.Voided)
      .Field("counts", h.Counts)
      .EndObject();
  return json.Text();
}

bool ParseHeadJson(std::string_view text, TLogHeadRow& h) {
  TJsonObject o;
  std::string error;
  if (!ParseJsonObject(text, o, error)) return false;
  using K = TJsonScalar::TKind;
  // The kinds are checked before anything is assigned, so a missing field or a number written as a
  // string is refused and h keeps its former values.
  for (const char* name : {"poll", "size", "ballots", "voided"})
    if (o[name].Kind != K::Number) return false;
  for (const char* name : {"root", "time", "signature", "counts"})
    if (o[name].Kind != K::String) return false;
  h.PollID = static_cast<int32_t>(o["poll"].Number);
  h.Size = static_cast<int64_t>(o["size"].Number);
  h.Ballots = static_cast<int64_t>(o["ballots"].Number);
  h.Voided = static_cast<int64_t>(o["voided"].Number);
  h.Root = o["root"].Text;
  h.Time = o["time"].Text;
  h.Signature = o["signature"].Text;
  h.Counts = o["counts"].Text;
  return true;
}

}  // namespace quorin
