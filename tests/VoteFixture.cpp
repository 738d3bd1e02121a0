#include "VoteFixture.h"

namespace quorin::test {

VoteFixture::VoteFixture() {
  votes = std::make_unique<TDBQuorin>(dir.File("Quorin.db"), 1000, TDBQuorin::LockName, "k");
  votes->CreateSchema();
}
void VoteFixture::AddPoll(const TPollRow& p) {
  ASSERT_TRUE(votes->ExecSQL(
      "insert into Poll (PollID,Title,Active,PollTypeID,CanRepost,AllowVotes,CanViewStats,"
      "Content,IntroImage,CreateDate,EndDate) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      {int64_t{p.id}, p.title, int64_t{p.active}, int64_t{p.type}, int64_t{p.canRepost},
       int64_t{p.allowVotes}, int64_t{p.canViewStats}, p.content, p.introImage, p.created,
       p.endDate}));
}

void VoteFixture::AddTarget(int id, const std::string& name, const std::string& photo) {
  ASSERT_TRUE(votes->ExecSQL("insert into Target (TargetID,Name,Photo) values (?1,?2,?3)",
                             {int64_t{id}, name, photo}));
}

void VoteFixture::Link(int poll, int target) {
  ASSERT_TRUE(votes->ExecSQL("insert into JoinTarget (PollID,TargetID) values (?1,?2)",
                             {int64_t{poll}, int64_t{target}}));
}

void VoteFixture::Vote(int poll, int target, int user, const std::string& ip, double when) {
  ASSERT_TRUE(votes->ExecSQL(
      "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values (?1,?2,?3,?4,?5)",
      {int64_t{poll}, int64_t{target}, int64_t{user}, ip, when}));
}

void VoteFixture::AddUser(int id, const std::string& userName, const std::string& name) {
  ASSERT_TRUE(votes->ExecSQL(
      "insert into User (UserID,Username,Password,Name,CreateDate) values (?1,?2,'',?3,0)",
      {int64_t{id}, userName, name}));
}

}  // namespace quorin::test
