// Generates src/data/PinyinTable.cpp: the syllable of every double-byte code
// of the Chinese code page (GBK), for MakeKeyWord.
//
// Source: ICU's "Han-Latin" transliterator (CLDR data; one reading per
// character, the most common one), run on each code converted to Unicode.
// The reading is reduced to plain letters: tone marks are dropped and ü is
// written v, except in üe, which the syllable list spells ue (lue, nue).
// Where the transliterator's reading differs from the reading the keyword
// tables have always used, a short override list below fixes it (行 hang,
// 嗲 dia, 佛 fo), and two colloquial readings outside the syllable list give
// way to their standard ones (谁 shui, 剋 ke). Readings with no syllable in the list (fo, gei and a
// few rare ones) get 0 and are printed to standard error. Only Han characters get a reading, so the
// symbol rows A1-A9 stay 0.
//
// Built with the project (target make_pinyin_table); run it from the
// repository root:
//   build/bin/make_pinyin_table > src/data/PinyinTable.cpp
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Entries 1-393: the syllables a ... zuo; 394 empty; 395-405 the extras.
const char* const kSyllables[] = {
    "a", "ai", "an", "ang", "ao", "ba", "bai", "ban", "bang", "bao", "bei", "ben", "beng", "bi",
    "bian", "biao", "bie", "bin", "bing", "bo", "bu", "ca", "cai", "can", "cang", "cao", "ce",
    "ceng", "cha", "chai", "chan", "chang", "chao", "che", "chen", "cheng", "chi", "chong", "chou",
    "chu", "chuai", "chuan", "chuang", "chui", "chun", "chuo", "ci", "cong", "cou", "cu", "cuan",
    "cui", "cun", "cuo", "da", "dai", "dan", "dang", "dao", "de", "deng", "di", "dian", "diao",
    "die", "ding", "diu", "dong", "dou", "du", "duan", "dui", "dun", "duo", "e", "en", "er", "fa",
    "fan", "fang", "fei", "fen", "feng", "fou", "fu", "ga", "gai", "gan", "gang", "gao", "ge",
    "gen", "geng", "gong", "gou", "gu", "gua", "guai", "guan", "guang", "gui", "gun", "guo", "ha",
    "hai", "han", "hang", "hao", "he", "hei", "hen", "heng", "hong", "hou", "hu", "hua", "huai",
    "huan", "huang", "hui", "hun", "huo", "ji", "jia", "jian", "jiang", "jiao", "jie", "jin",
    "jing", "jiong", "jiu", "ju", "juan", "jue", "jun", "ka", "kai", "kan", "kang", "kao", "ke",
    "ken", "keng", "kong", "kou", "ku", "kua", "kuai", "kuan", "kuang", "kui", "kun", "kuo", "la",
    "lai", "lan", "lang", "lao", "le", "lei", "leng", "li", "lia", "lian", "liang", "liao", "lie",
    "lin", "ling", "liu", "long", "lou", "lu", "luan", "lue", "lun", "luo", "ma", "mai", "man",
    "mang", "mao", "me", "mei", "men", "meng", "mi", "mian", "miao", "mie", "min", "ming", "miu",
    "mo", "mou", "mu", "na", "nai", "nan", "nang", "nao", "ne", "nei", "nen", "neng", "ni", "nian",
    "niang", "niao", "nie", "nin", "ning", "niu", "nong", "nu", "nuan", "nue", "nuo", "o", "ou",
    "pa", "pai", "pan", "pang", "pao", "pei", "pen", "peng", "pi", "pian", "piao", "pie", "pin",
    "ping", "po", "pou", "pu", "qi", "qia", "qian", "qiang", "qiao", "qie", "qin", "qing", "qiong",
    "qiu", "qu", "quan", "que", "qun", "ran", "rang", "rao", "re", "ren", "reng", "ri", "rong",
    "rou", "ru", "ruan", "rui", "run", "ruo", "sa", "sai", "san", "sang", "sao", "se", "sen",
    "seng", "sha", "shai", "shan", "shang", "shao", "she", "shen", "sheng", "shi", "shou", "shu",
    "shua", "shuai", "shuan", "shuang", "shui", "shun", "shuo", "si", "song", "sou", "su", "suan",
    "sui", "sun", "suo", "ta", "tai", "tan", "tang", "tao", "te", "teng", "ti", "tian", "tiao",
    "tie", "ting", "tong", "tou", "tu", "tuan", "tui", "tun", "tuo", "wa", "wai", "wan", "wang",
    "wei", "wen", "weng", "wo", "wu", "xi", "xia", "xian", "xiang", "xiao", "xie", "xin", "xing",
    "xiong", "xiu", "xu", "xuan", "xue", "xun", "ya", "yan", "yang", "yao", "ye", "yi", "yin",
    "ying", "yo", "yong", "you", "yu", "yuan", "yue", "yun", "za", "zai", "zan", "zang", "zao",
    "ze", "zei", "zen", "zeng", "zha", "zhai", "zhan", "zhang", "zhao", "zhe", "zhen", "zheng",
    "zhi", "zhong", "zhou", "zhu", "zhua", "zhuai", "zhuan", "zhuang", "zhui", "zhun", "zhuo", "zi",
    "zong", "zou", "zu", "zuan", "zui", "zun", "zuo",
    // 394: empty, never referenced
    "",
    // 395-405
    "ei", "m", "n", "dia", "cen", "nou", "jv", "qv", "xv", "lv", "nv"};
constexpr int kSyllableCount = sizeof kSyllables / sizeof kSyllables[0];
static_assert(kSyllableCount == 405);

// Characters whose keyword reading is not the transliterator's.
const std::map<std::u16string, std::string> kOverrides = {
    {u"行", "hang"}, {u"嗲", "dia"}, {u"佛", "fo"}, {u"谁", "shui"}, {u"剋", "ke"}};

std::string ToUtf8(const std::u16string& s) {
  char out[128];
  int32_t len = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strToUTF8(out, sizeof out, &len, reinterpret_cast<const UChar*>(s.data()),
              static_cast<int32_t>(s.size()), &e);
  return std::string(out, static_cast<size_t>(len));
}

// "zhōng" -> "zhong", "nǚ" -> "nv", "lüè" -> "lue".
std::string PlainLetters(const std::u16string& reading) {
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&e);
  UChar buf[64];
  int32_t n = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(reading.data()),
                               static_cast<int32_t>(reading.size()), buf, 64, &e);
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    UChar c = buf[i];
    if (c == 0x0308 && !out.empty() && out.back() == 'u') {
      out.back() = 'v';  // u + combining diaeresis: ü
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c);
    }
  }
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "ve") == 0) out[out.size() - 2] = 'u';
  return out;
}

}  // namespace

int main() {
  std::map<std::string, int> index;
  for (int i = 0; i < kSyllableCount; ++i)
    if (kSyllables[i][0]) index.emplace(kSyllables[i], i + 1);

  UErrorCode e = U_ZERO_ERROR;
  UParseError pe;
  UTransliterator* han = utrans_openU(u"Han-Latin", -1, UTRANS_FORWARD, nullptr, 0, &pe, &e);
  UConverter* gbk = ucnv_open("gb18030", &e);
  if (U_FAILURE(e)) {
    std::fprintf(stderr, "ICU: %s\n", u_errorName(e));
    return 1;
  }

  std::vector<int> table(126 * 191, 0);
  std::map<std::string, std::string> missing;  // reading -> characters
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F || (lead >= 0xA1 && lead <= 0xA9)) continue;
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar u[4];
      e = U_ZERO_ERROR;
      ucnv_reset(gbk);
      int32_t n = ucnv_toUChars(gbk, u, 4, bytes, 2, &e);
      UChar32 c = 0;
      if (U_FAILURE(e) || n < 1) continue;
      U16_GET(u, 0, 0, n, c);
      if (!u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) || u_charType(c) == U_OTHER_SYMBOL) continue;
      std::u16string ch(reinterpret_cast<const char16_t*>(u), static_cast<size_t>(n));
      std::string reading;
      if (auto o = kOverrides.find(ch); o != kOverrides.end()) {
        reading = o->second;
      } else {
        UChar buf[64];
        std::copy(u, u + n, buf);
        int32_t len = n, limit = n;
        e = U_ZERO_ERROR;
        utrans_transUChars(han, buf, &len, 64, 0, &limit, &e);
        reading = PlainLetters(
            std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(len)));
      }
      auto it = index.find(reading);
      if (it == index.end()) {
        missing[reading] += ToUtf8(ch);
        continue;
      }
      table[static_cast<size_t>((lead - 0x81) * 191 + (trail - 0x40))] = it->second;
    }
  }
  for (const auto& [reading, chars] : missing)
    std::fprintf(stderr, "no syllable for \"%s\": %s\n", reading.c_str(), chars.c_str());

  std::printf(
      "// Generated by tools/pinyin/MakePinyinTable.cpp from ICU's Han-Latin data. Do not edit.\n"
      "// clang-format off\n#include \"data/PinyinTable.h\"\n\nnamespace quorin {\n\n"
      "const char* const SyllableTable[406] = {\n    \"\",");
  for (int i = 0; i < kSyllableCount; ++i)
    std::printf("%s\"%s\",", (i + 1) % 12 == 0 ? "\n    " : " ", kSyllables[i]);
  std::printf("};\n\nconst uint16_t CharSyllableIndex[126 * 191] = {\n");
  for (size_t i = 0; i < table.size(); ++i)
    std::printf("%s%d,%s", i % 191 == 0 ? "    " : "", table[i],
                (i % 191 == 190) ? "\n" : (i % 191 % 24 == 23 ? "\n    " : ""));
  std::printf("};\n\n}  // namespace quorin\n");
  utrans_close(han);
  ucnv_close(gbk);
  return 0;
}
