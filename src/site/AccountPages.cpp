// TWebService, continued: the pages and fragments of visitor accounts: the profile page, the vote
// history and the detail overlays. Everything a visitor typed is escaped;
// a target's name and note are the administrator's HTML, shown as on the
// ballot.
#include <algorithm>
#include <cmath>

#include "AccountForms.h"
#include "WebService.h"
#include "core/Text.h"
#include "http/UrlCodec.h"

namespace quorin {

namespace {

// Fills the placeholders of the profile form's choices. An empty Sex marks neither "#男#" nor
// "#女#", while a Photo other than "1" or "2" marks face 0, in step with FacePicture.
std::string_view Checked(bool on) {
  return on ? "checked" : "";
}

// The face picture of a profile's Photo value ("0", "1", "2").
std::string FacePicture(const std::string& photo) {
  // The stored value reaches the file name only when it is "1" or "2", so it needs no escaping:
  // "7" or an empty Photo gives face-0.gif.
  return "face-" + (photo == "1" || photo == "2" ? photo : std::string("0")) + ".gif";
}

// A profile template kept from before a new password needed the current
// one gets that field after the repeated password's row.
std::string WithCurrentPasswordField(std::string page) {
  // A template that already has the field stays as it is, so the field cannot appear twice.
  if (page.find("id=\"OldPassword\"") != std::string::npos) return page;
  const size_t again = page.find("id=\"AgainPassword\"");
  // npos is carried along when the repeated password is not found, so one test below covers both
  // searches and the template comes back unchanged.
  const size_t end = again == std::string::npos ? again : page.find("</tr>", again);
  if (end == std::string::npos) return page;
  // 5 is the length of "</tr>": the new row starts right behind the old one.
  page.insert(end + 5,
              "\r\n  <tr><td class=\"RegLabel\" bgcolor=\"#F7FFFF\"><font color=\"#336699\">"
              "<b>当前密码</b></font></td><td bgcolor=\"#FAFFFF\"><input type=\"password\" "
              "name=\"OldPassword\" id=\"OldPassword\" size=\"30\" "
              "autocomplete=\"current-password\"> 改密码时填写</td></tr>");
  return page;
}

}  // namespace

std::string TWebService::BuildUserInfoPage(const TUserProfile& p, TSiteVariant v) const {
  // The order matters: e[0] to e[9] answer the first ten placeholders below by position, so a new
  // field must go into both lists at the same place.
  const std::string e[] = {HtmlEscape(p.UserName), HtmlEscape(p.Name),    HtmlEscape(p.ID),
                           HtmlEscape(p.Unit),     HtmlEscape(p.Address), HtmlEscape(p.EMail),
                           HtmlEscape(p.Phone),    HtmlEscape(p.QQ),      FormDate(p.Birthday),
                           HtmlEscape(p.Note)};
  // "#头像1#" and "#头像2#" before "#头像0#" cannot clash: the names differ.
  return FillTemplate(
      WithCurrentPasswordField(Pages(v).UserInfo),
      {"#用户名#", "#姓名#", "#编号#", "#单位#", "#地址#", "#EMail#", "#电话#", "#QQ#",
       "#出生日期#", "#个人说明#", "#男#", "#女#", "#头像0#", "#头像1#", "#头像2#"},
      {e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], Checked(p.Sex == "男"),
       Checked(p.Sex == "女"), Checked(p.Photo != "1" && p.Photo != "2"), Checked(p.Photo == "1"),
       Checked(p.Photo == "2")});
}

// A vote without a receipt leaves its cell empty. The receipt is escaped once for both uses, the
// link's attribute and the text shown; poll 7 with receipt AB12 links to
// PollStats.htm?PollID=7&amp;Receipt=AB12#log.
std::string TWebService::ReceiptLink(const TUserVote& v) {
  if (v.Receipt.empty()) return {};
  const std::string receipt = HtmlEscape(v.Receipt);
  return "<a href=\"PollStats.htm?PollID=" + std::to_string(v.PollID) + "&amp;Receipt=" + receipt +
         "#log\"><code>" + receipt + "</code></a>";
}

// `size` must be above 0, as it divides the total. No votes at all returns before the paging,
// because std::clamp needs an upper bound of at least 1.
std::string TWebService::BuildUserVoteList(int64_t userId, int page, int size, TSiteVariant v) {
  const int64_t total = CountUserVotes(votes_, userId);
  if (total == 0 && ShowsMobile(v)) return "<p class=\"empty\">您还没有投过票。</p>";
  if (total == 0)
    return "<table width=\"" + std::to_string(options_.TableWidth) +
           "\"><tr><td align=center>您还没有投过票。</td></tr></table>";
  // Rounds up: 61 votes at 30 a page give 2 full pages and 1 more, so 3. A request for page 9 is
  // then clamped to 3, and reading starts at row 60.
  const int64_t pages = total / size + (total % size ? 1 : 0);
  const int64_t current = std::clamp<int64_t>(page, 1, pages);
  const std::vector<TUserVote> votes =
      ReadUserVotes(votes_, userId, int64_t{size} * (current - 1), size);
  if (ShowsMobile(v)) return MobileVoteList(votes, current, pages);
  std::string out = "<table width=\"" + std::to_string(options_.TableWidth) +
                    "\" class=\"myTable\"><tr style=\"background-color:#336699;color:white\">"
                    "<td><b>投票</b></td><td><b>您的选择</b></td><td style=\"width:90px;\">"
                    "<b>投票日期</b></td><td><b>回执</b></td></tr>\r\n";
  // Inside the loop `v` is the vote and hides the site variant of the same name; the variant was
  // dealt with above.
  for (const TUserVote& v : votes) {
    const std::string id = std::to_string(v.PollID);
    // A vote whose poll has no title keeps its row, with a text in place of the title so that the
    // link can still be seen.
    const std::string title = v.Title.empty() ? "(已删除的投票)" : LineBreaksToBr(v.Title);
    // The time is cut off after the conversion, not before: Julian days begin at noon, so flooring
    // the Julian number itself would put a morning's vote on the day before.
    out += "<tr><td style=\"text-align:left\"><a href=Poll.htm?PollID=" + id + ">" + title +
           "</a></td><td style=\"text-align:left\">" + v.TargetNames + "</td><td>" +
           FormatShortDate(std::floor(JulianToDateTime(v.CreateDate))) + "</td><td>" +
           ReceiptLink(v) + "</td></tr>\r\n";
  }
  out += "</table>\r\n";
  return out + "<div style=\"padding-top:10px;vertical-align:middle\">" +
         BuildPager(static_cast<int>(current), static_cast<int>(pages), "GetUserPollInfo") +
         "</div>\r\n";
}

// Adds up to two sentences to the login page: that the poll asks for a login, and where to
// register while registration is open. With neither to say, the page goes out untouched.
std::string TWebService::LoginPageFor(TSiteVariant v, bool forPoll) const {
  std::string page = LoginPage(v);
  const std::string registerLink =
      AllowRegister() ? "没有账号？请先<a href=\"Register.htm\">注册</a>。" : "";
  if (!forPoll && registerLink.empty()) return page;
  const std::string note =
      (forPoll ? "<b>这个投票只接受登录用户投票，请先登录。</b>" : "") + registerLink;
  // After the form's own tag: both template sets have one form.
  const size_t form = page.find("<form");
  // As in WithCurrentPasswordField, npos is passed on, so a page without a form is returned
  // without the note.
  const size_t end = form == std::string::npos ? form : page.find('>', form);
  if (end == std::string::npos) return page;
  const std::string block = ShowsMobile(v)
                                ? "<p class=\"login-note\" role=\"note\">" + note + "</p>"
                                : "<div align=\"center\" style=\"margin:8px\">" + note + "</div>";
  // One past the ">" puts the note inside the form, ahead of its first field.
  return page.insert(end + 1, block);
}

// A target that is not found gives an empty text, not an error page. The desktop table takes the
// picture's size from the options, and IntroImage.jpg stands in for a target without a photo.
std::string TWebService::BuildTargetDetail(int64_t pollId, int64_t targetId, TSiteVariant v) {
  const auto t = ReadTargetDetail(votes_, pollId, targetId);
  if (!t) return {};
  if (ShowsMobile(v)) return MobileTargetDetail(*t);
  return "<table class=\"myTable\" style=\"background-color:white\"><tr><td><img border=1 "
         "width=" +
         std::to_string(options_.TargetPhotoWidth) +
         " height=" + std::to_string(options_.TargetPhotoHeight) + " src=\"" +
         (t->Photo.empty() ? std::string("IntroImage.jpg") : t->Photo) +
         "\"></td><td style=\"text-align:left;height:auto\"><b>" + LineBreaksToBr(t->Name) +
         "</b><br>" + LineBreaksToBr(t->Note) + "</td></tr></table>";
}

// Shows the name, or the user name when that is empty, with sex and unit only. These are escaped
// here because visitors typed them, unlike the target's texts above.
std::string TWebService::BuildUserDetail(int64_t userId, TSiteVariant v) {
  const auto u = ReadUserDetail(votes_, userId);
  if (!u) return {};
  if (ShowsMobile(v)) return MobileUserDetail(*u);
  const std::string name = u->Name.empty() ? u->UserName : u->Name;
  return "<table class=\"myTable\" style=\"background-color:white\"><tr><td><img src=\"" +
         FacePicture(u->Photo) + "\"></td><td style=\"text-align:left;height:auto\"><b>" +
         HtmlEscape(name) + "</b><br>性别：" + HtmlEscape(u->Sex) + "<br>单位：" +
         HtmlEscape(u->Unit) + "</td></tr></table>";
}

}  // namespace quorin
