// The ballot log's public pages, "/log/{poll}/…", as JSON (UTF-8):
//   head                        the latest signed head (LogJson.h's object);
//                               {"poll":P,"size":0} before the poll's first
//   heads?start=&end=           the heads [start, end) in the order signed,
//                               at most MaxPage: {"poll","start","end","total","heads"}
//   proof?leaf=&size=           the inclusion proof of leaf `leaf` (0-based:
//                               a receipt "<n>-…" is leaf n - 1) in the tree
//                               of `size` leaves: {"poll","leaf","size","proof":[hex…]}
//   consistency?first=&second=  {"poll","first","second","proof":[hex…]}
//   entries?start=&end=         entries [start, end) (0-based), at most
//                               MaxPage, each its exact text as a JSON string:
//                               {"poll","start","end","entries"}
//   promise?entry=              a promise, signed now, that entry `entry`
//                               (1-based: a receipt "<n>-…" is entry n) will
//                               be in a head by a time (MaxMergeDelay from now):
//                               {"poll","entry","leaf","by","signature"}; 503
//                               while the trees are built at start
//   key                         {"publicKey":"<base64>"}
// A bad request answers 400, a size beyond the tree built (or a poll without
// a log) 404, a site without the log 503, each with {"error":"…"}. What can
// no longer change (proofs, full pages below the tree's size) is cacheable
// for a year; the head and what may grow for a second.
//
// Pure apart from its reads; any thread (a handler's).
#pragma once

#include <string>
#include <string_view>

#include "data/DBQuorin.h"
#include "http/RequestParams.h"
#include "ledger/BallotLedger.h"

namespace quorin {

struct TLogAnswer {
  int Status = 200;
  std::string Json;
  std::string CacheControl;
};

inline constexpr int64_t MaxLogPage = 1000;

// `path`: what follows "/log/" ("7/head").
TLogAnswer LogAnswer(const TBallotLedger* ledger, TDBQuorin& db, std::string_view path,
                     const TRequestParams& params);

}  // namespace quorin
