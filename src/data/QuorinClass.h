// Poll records: a poll with its targets, their vote counts and display order,
// and the voter of one ballot. Plain values, owned by the operation that
// loads them (one web request, one opening of the poll editor).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DateTime.h"

namespace quorin {

// Target sort types of the web requests ("TargetSortType"). stArranged: the
// order the organiser arranged the poll's targets in (ArrangeTargets).
enum TSortType : uint8_t { stByVotes = 0, stByName = 1, stByNumber = 2, stArranged = 3 };

// A poll's CanViewStats when its counts are shown only once it has ended
// (taken off line or past its closing time); 0 hides them, 1 shows them.
inline constexpr uint8_t StatsAfterClosing = 2;

struct TPollTarget {
  int32_t PollID = 0;  // the poll the target was loaded for
  int32_t TargetID = 0;
  std::string Name;
  std::string NameHtml;  // Name with CR LF as <br>
  std::string Note;
  std::string NoteHtml;
  std::string Photo;  // relative to the web folder, "/" separated; "" for none
  int32_t VoteCount = 0;
};

// One display position: Index is the position in TPoll::Targets.
struct TVoteOrder {
  int32_t Index = 0;
  double Score = 0;
};

struct TPoll {
  int32_t PollID = 0;  // 0 when no poll was loaded
  std::string KeyWord;
  uint8_t PollTypeID = 0;  // 0 anonymous voting, 1 identity verification
  std::string Title;
  std::string TitleHtml;
  std::string Content;
  std::string ContentHtml;
  std::string IntroImage;
  uint8_t CanRepost = 0;
  int32_t AllowVotes = 0;
  uint8_t CanViewStats = 0;  // 0 never, 1 always, StatsAfterClosing
  uint8_t Active = 0;
  std::vector<TPollTarget> Targets;   // in query order
  std::vector<TVoteOrder> VoteOrder;  // one entry per target: the display order
  TDateTime CreateDate = 0;
  double EndDate = 0;     // closing time as a Julian day number; 0: none
  int32_t VoteCount = 0;  // JoinUser rows of the poll
  std::string Html;       // the ballot, when one is built
};

struct TUserTarget {
  int32_t TargetID = 0;
  std::string Name;
};

// The voter of one ballot.
struct TUser {
  int32_t UserID = 0;  // 0 for an anonymous voter
  std::string UserName;
  std::string Sex;
  std::string Photo;
  std::string VotedNames;
  std::vector<TUserTarget> Targets;  // in request order
};

// Orders the entries by Score, highest first, by exchanging a[i] and a[j]
// (i < j) whenever a[j] scores strictly higher. Equal scores therefore end in
// the order these exchanges leave them: scores 1, 1, 2 at positions 0, 1, 2
// come out as 2 (from 2), 1 (from 1), 1 (from 0).
void SortByVotes(std::vector<TVoteOrder>& order);

}  // namespace quorin
