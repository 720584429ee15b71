// The control module (TagControl.so): conditions, loops and switches. Their
// bodies reach the module unprocessed; the module answers the text to keep
// (a branch, or the body once per round) and the engine processes it in
// place.
//   <zuvIf value="..." eq="...">yes<zuvElseIf ...>other<zuvElse>no</zuvIf>
//       the subject is value="..." or scope="..." name="..." (as zuvGet);
//       one test of eq, ne, lt, le, gt, ge (numbers when both sides are
//       numbers, else texts), contains, empty="yes"; none tests that the
//       subject is not empty; not="yes" turns the answer round.
//   <zuvLoop count="3">  <zuvLoop from="1" to="9" step="2">
//   <zuvLoop over="query">  one round per query (or form) argument, whose
//       number is the item; zuvGet index="..." part="name" reads it.
//   <zuvLoop list="a,b,c" separator=",">   with item="name" (default item)
//       and index="name" (1, 2, ...) as page variables for each round.
//   <zuvSwitch value="..."><zuvCase value="a">A<zuvDefault>D</zuvSwitch>
// Bounded work: at most 10000 rounds and 16 MiB of loop output.
//
// A zuvElseIf branch is answered as a new zuvIf made of the zuvElseIf's
// attributes and the rest of the body, so its attributes (and the tags
// embedded in them) are processed by the engine like any tag's. Each round
// of a loop begins with the internal tag zuvLoopItem, which sets the round's
// page variables when the engine reaches it.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/body_splitter.h"
#include "../common/encoding.h"
#include "../common/module_entry.h"
#include "../common/tag_call.h"
#include "../common/value_source.h"

namespace zuvstd {
namespace {

// Upper limit on the rounds of one zuvLoop, whichever attribute gives them; over, count, from and
// to, and list are all checked against it before any output is built.
constexpr long long kMaxRounds = 10000;
// Limit in bytes on the text of one loop, tested before building (body size times rounds) and
// again after each round, when the zuvLoopItem tags count too.
constexpr size_t kMaxLoopOutput = 16 * 1024 * 1024;

// Accepts a text as a number when strtod consumes it to its end and the result is finite. "1e3" is
// 1000, while "5 " (trailing blank) and "1e999" (overflow) fail and are compared as texts.
bool ParseNumber(const std::string& text, double* value) {
  // strtod consumes nothing from an empty text and leaves end at the terminator, so without this
  // test an empty text would pass as the number 0.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && std::isfinite(*value) &&
         text.find_first_of("xXnN") == std::string::npos;  // no hex, inf or nan texts
}

// -1, 0 or 1: numbers when both sides are numbers, else bytes.
int Compare(const std::string& a, const std::string& b) {
  double x, y;
  // With two numbers "10" is greater than "9" and "1.0" equals "1"; as bytes both answers would
  // differ.
  if (ParseNumber(a, &x) && ParseNumber(b, &y)) return x < y ? -1 : (x > y ? 1 : 0);
  // One side that is not a number is enough to get here: "10" against "9a" is a byte comparison,
  // so "10" comes first. Case counts.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A missing attribute is no, and so is any text other than yes, true (in any case) or 1, so
// not="maybe" leaves the answer as it is.
bool IsYes(const std::optional<std::string>& text) {
  return text && (EqualsNoCase(*text, "yes") || EqualsNoCase(*text, "true") || *text == "1");
}

// Evaluates the condition of the current zuvIf tag.
ZUVResultCode Condition(const TagCall& call, const std::string& tag, bool* answer) {
  // A value attribute wins over scope. One that is present but empty is still a subject, the empty
  // text, and does not lead to the lookup below.
  std::optional<std::string> subject = call.Attribute("value");
  if (!subject) {
    if (!call.Attribute("scope")) {
      return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has neither a value nor a scope attribute.",
                       "Add value=\"...\", or scope=\"...\" and name=\"...\" to name the value to test.");
    }
    Scope scope;
    std::string name;
    ZUVResultCode result = ReadScopeAndName(call, tag, &scope, &name);
    if (result != ZUV_OK) return result;
    // An empty name stands for an argument chosen by its number. Both lookups report errors
    // through result, so a missing value without an error arrives here as ZUV_OK with no subject.
    subject = name.empty() ? LookUpIndexed(call, tag, scope, &result) : LookUp(call, tag, scope, name, &result);
    if (result != ZUV_OK) return result;
    // A value that does not exist is tested as the empty text: empty="yes" then holds, and so does
    // ne="x".
    if (!subject) subject = std::string();
  }
  // Every name here needs its meaning below: contains and empty have branches of their own, and
  // the others go through Compare.
  static const char* const kTests[] = {"eq", "ne", "lt", "le", "gt", "ge", "contains", "empty"};
  const char* test = nullptr;
  std::string operand;
  // The scan goes on after the first test it finds, so that a second one is reported and not
  // silently ignored.
  for (const char* name : kTests) {
    std::optional<std::string> value = call.Attribute(name);
    if (!value) continue;
    if (test != nullptr) {
      return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                       "The " + tag + " tag has the tests " + test + " and " + name + "; it takes one.",
                       "Keep one of eq, ne, lt, le, gt, ge, contains and empty; nest tags for more.");
    }
    test = name;
    operand = *value;
  }
  bool result;
  if (test == nullptr) {
    // Without a test attribute the tag asks whether the subject holds text. The text "0" counts as
    // true.
    result = !subject->empty();
  } else if (std::string(test) == "contains") {
    // Byte search, so case matters. An empty operand is found at position 0, which makes
    // contains="" true for every subject.
    result = subject->find(operand) != std::string::npos;
  } else if (std::string(test) == "empty") {
    // Both answers must be spelled out, since IsYes alone would take a typing error for no.
    if (!IsYes(operand) && !EqualsNoCase(operand, "no")) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has empty=\"" + HtmlEscape(operand) + "\".",
                       "Write empty=\"yes\" or empty=\"no\".");
    }
    // Two truth values are compared: for the subject "a", empty="no" gives false == false, which
    // is true.
    result = subject->empty() == IsYes(operand);
  } else {
    int c = Compare(*subject, operand);
    std::string t = test;
    // The last arm stands for ge by elimination, so a name added to kTests without an arm of its
    // own would act as ge.
    result = t == "eq" ? c == 0 : t == "ne" ? c != 0 : t == "lt" ? c < 0 : t == "le" ? c <= 0 : t == "gt" ? c > 0 : c >= 0;
  }
  *answer = IsYes(call.Attribute("not")) ? !result : result;
  return ZUV_OK;
}

// Keeps one branch of the body. A true condition answers the text before the first separator; a
// false one looks at the first separator only. A chain of zuvElseIf is thus worked off one step at
// a time: each step answers a shorter zuvIf, which comes back here through the engine.
ZUVResultCode If(const TagCall& call, const std::string& tag) {
  bool answer = false;
  ZUVResultCode result = Condition(call, tag, &answer);
  if (result != ZUV_OK) return result;
  std::string body = call.Body();
  // Piece 0 is the text before the first separator. Each later piece has the bounds of its
  // separator tag and the end of the text that follows it, all as offsets into body.
  std::vector<BodyPiece> pieces = SplitBody(body, "zuvIf", {"zuvElseIf", "zuvElse"});
  // The order is checked before a branch is chosen, so a misplaced separator is reported whatever
  // the condition says. Piece 0 has no separator, hence the start at 1.
  for (size_t i = 1; i < pieces.size(); ++i) {
    bool isElse = EqualsNoCase(pieces[i].separatorName, "zuvElse");
    // This catches a second zuvElse as well as a zuvElseIf that follows one.
    if (isElse && i + 1 < pieces.size()) {
      return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                       "The " + tag + " tag has a " + HtmlEscape(pieces[i + 1].separatorName) + " after its zuvElse.",
                       "Put zuvElse last in the zuvIf tag.");
    }
  }
  if (answer) {
    // The views written here and below point into body, which must stay alive and unchanged until
    // Write returns.
    call.Write(std::string_view(body).substr(0, pieces[0].textEnd));
    return ZUV_OK;
  }
  // A false condition with no other branch is no error; the tag leaves nothing behind.
  if (pieces.size() == 1) return ZUV_OK;
  const BodyPiece& next = pieces[1];
  if (EqualsNoCase(next.separatorName, "zuvElse")) {
    call.Write(std::string_view(body).substr(next.separatorEnd, next.textEnd - next.separatorEnd));
    return ZUV_OK;
  }
  // <zuvElseIf attributes> rest  becomes  <zuvIf attributes> rest </zuvIf>.
  size_t attributes = next.separatorStart + 1 + next.separatorName.size();
  // The attributes are copied as raw text from just behind the tag name. For a zuvElseIf at offset
  // 1 they begin at 1 + 1 + 9 = 11, and the copy runs to separatorEnd, so it brings the tag's
  // closing bracket along.
  call.Write("<zuvIf");
  call.Write(std::string_view(body).substr(attributes, next.separatorEnd - attributes));
  // Everything to the end of the body is kept, not just this piece's text, because the new zuvIf
  // needs the later branches if its own condition is false.
  call.Write(std::string_view(body).substr(next.separatorEnd));
  // zuvIf is registered as requiring a closing tag, so the tag made here needs one of its own.
  call.Write("</zuvIf>");
  return ZUV_OK;
}

// Used for the names and values in the data attribute of zuvLoopItem. Encoded, a quote, & or =
// inside them cannot end the attribute or a pair early; LoopItem decodes them again.
std::string UrlEncoded(const std::string& text) { return Encode(Encoding::kUrl, text); }

// Reads a whole-number attribute; *present tells whether it was there.
ZUVResultCode IntegerAttribute(const TagCall& call, const std::string& tag, const char* name, long long* value,
                               bool* present) {
  std::optional<std::string> text = call.Attribute(name);
  *present = text.has_value();
  // A missing attribute is not an error and leaves *value untouched, so the caller's preset stays.
  if (!text) return ZUV_OK;
  if (!ParseInteger(*text, value)) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has " + name + "=\"" + HtmlEscape(*text) + "\", which is not a whole number.",
                     std::string("Give ") + name + " a whole number such as 10.");
  }
  return ZUV_OK;
}

ZUVResultCode TooManyRounds(const TagCall& call, const std::string& tag, long long rounds) {
  return call.Fail(ZUV_RESULT_INVALID,
                   "The " + tag + " tag would run " + std::to_string(rounds) + " rounds; at most " +
                       std::to_string(kMaxRounds) + " are allowed.",
                   "Loop over fewer values.");
}

// Loop writes its output in one call at its end, so a page that gets this error holds no part of
// the loop.
ZUVResultCode TooMuchOutput(const TagCall& call, const std::string& tag) {
  return call.Fail(ZUV_RESULT_INVALID,
                   "The " + tag + " tag would write more than " + std::to_string(kMaxLoopOutput / (1024 * 1024)) +
                       " MiB.",
                   "Loop over fewer values or shorten the body.");
}

// Works in two stages: whichever form the tag has, it is first turned into items, one text per
// round; then each item becomes a zuvLoopItem tag followed by a copy of the body. No items means
// empty output, not an error.
ZUVResultCode Loop(const TagCall& call, const std::string& tag) {
  std::vector<std::string> items;
  long long count = 0, from = 0, to = 0, step = 0;
  // Left unset here because IntegerAttribute fills in its flag before it can fail.
  bool hasCount, hasFrom, hasTo, hasStep;
  ZUVResultCode result;
  if ((result = IntegerAttribute(call, tag, "count", &count, &hasCount)) != ZUV_OK) return result;
  if ((result = IntegerAttribute(call, tag, "from", &from, &hasFrom)) != ZUV_OK) return result;
  if ((result = IntegerAttribute(call, tag, "to", &to, &hasTo)) != ZUV_OK) return result;
  if ((result = IntegerAttribute(call, tag, "step", &step, &hasStep)) != ZUV_OK) return result;
  std::optional<std::string> list = call.Attribute("list");
  std::optional<std::string> over = call.Attribute("over");
  if (over) {
    // One round per query or form argument: the count of the request's.
    if (!EqualsNoCase(*over, "query") && !EqualsNoCase(*over, "form")) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has over=\"" + HtmlEscape(*over) + "\".",
                       "Use over=\"query\" or over=\"form\".");
    }
    // A step together with over is not caught here but by the test for step without from and to.
    if (hasCount || hasFrom || hasTo || list) {
      return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has over with count, from, to or list.",
                       "Keep over alone, or loop by count, from and to, or list.");
    }
    // From here on over behaves like a count attribute of that number, so it shares the round
    // limit and the items 1, 2 and so on.
    count = call.Number(EqualsNoCase(*over, "query") ? ZUV_SEL_QUERY_COUNT : ZUV_SEL_FORM_COUNT);
    hasCount = true;
  }
  // from and to count as one form even when just one is given. from="1" alone therefore makes
  // forms 1, and the second half of the next test is what refuses it.
  int forms = int(hasCount) + int(hasFrom || hasTo) + int(list.has_value());
  if (forms != 1 || (hasFrom != hasTo)) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                     "The " + tag + " tag needs exactly one of count, from and to together, or list.",
                     "Write count=\"3\", from=\"1\" to=\"10\" (with step=\"2\" if you like), or list=\"a,b,c\".");
  }
  // from and to are known to come together by now, so testing hasFrom covers both.
  if (hasStep && !hasFrom) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has step without from and to.",
                     "Add from and to, or remove step.");
  }
  if (hasCount) {
    if (count < 0) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has a negative count.", "Give a count of 0 or more.");
    }
    if (count > kMaxRounds) return TooManyRounds(call, tag, count);
    // The items are 1 to count; a count of 0 gives none.
    for (long long i = 1; i <= count; ++i) items.push_back(std::to_string(i));
  } else if (hasFrom) {
    // Without a step the loop walks towards to: from="5" to="1" gives 5, 4, 3, 2, 1.
    if (!hasStep) step = from <= to ? 1 : -1;
    // A step that leads away from to, such as 1 to 9 by -1, means no rounds and no error; step 0
    // could never arrive and is refused.
    if (step == 0 || (step > 0 && from > to) || (step < 0 && from < to)) {
      if (step == 0) {
        return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has step=\"0\".", "Give a step other than 0.");
      }
    } else {
      // The division drops a last partial step: 1 to 10 by 4 is 9 / 4 + 1 = 3 rounds (1, 5, 9),
      // and 5 to 1 by -2 is -4 / -2 + 1 = 3 rounds (5, 3, 1).
      long long rounds = (to - from) / step + 1;
      if (rounds > kMaxRounds) return TooManyRounds(call, tag, rounds);
      for (long long i = 0, value = from; i < rounds; ++i, value += step) items.push_back(std::to_string(value));
    }
  } else {
    std::string separator = call.Attribute("separator").value_or(",");
    // An empty separator is found at every position without moving start, so the split below would
    // add empty items until the round limit.
    if (separator.empty()) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has an empty separator.",
                       "Give a separator such as \",\".");
    }
    // An empty list has no items, but empty places inside a list count: "a,,b" gives three items
    // and "a," two. Blanks around items are kept.
    if (!list->empty()) {
      size_t start = 0;
      for (;;) {
        size_t end = list->find(separator, start);
        items.push_back(list->substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Splitting stops at item 10001, so the error names that number however long the list is.
        if ((long long)items.size() > kMaxRounds) return TooManyRounds(call, tag, (long long)items.size());
        if (end == std::string::npos) break;
        start = end + separator.size();
      }
    }
  }
  std::string item = call.Attribute("item").value_or("item");
  std::optional<std::string> index = call.Attribute("index");
  // Checks item and, when present, index in one pass. A bad name is refused once here, before any
  // output, and not by LoopItem in the middle of the page.
  for (const std::string* name : {&item, index ? &*index : nullptr}) {
    if (name != nullptr && (name->empty() || IsReservedName(*name))) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The " + tag + " tag names the page variable \"" + HtmlEscape(*name) +
                           "\", which cannot be set (empty, or beginning with zuv:).",
                       "Choose another name.");
    }
  }
  std::string body = call.Body();
  // The whole output is built here and written once.
  if (!items.empty() && body.size() > kMaxLoopOutput / items.size()) return TooMuchOutput(call, tag);
  std::string output;
  // The 32 bytes per round are an estimate for the zuvLoopItem tag. The test above bounds the
  // first part of the product, and at 10000 rounds the estimate adds 320000 bytes.
  output.reserve(items.size() * (body.size() + 32));
  for (size_t i = 0; i < items.size(); ++i) {
    // For list="a,b" index="n" the second round carries the data item=b&n=2.
    output += "<zuvLoopItem data=\"" + UrlEncoded(item) + "=" + UrlEncoded(items[i]);
    if (index) output += "&" + UrlEncoded(*index) + "=" + std::to_string(i + 1);
    output += "\">";
    output += body;
    // Long item values can pass the limit although the bodies alone fit, because the test before
    // the loop does not count the tags.
    if (output.size() > kMaxLoopOutput) return TooMuchOutput(call, tag);
  }
  call.Write(output);
  return ZUV_OK;
}

// The internal tag of each round: data="name=value&name=value", url-encoded.
ZUVResultCode LoopItem(const TagCall& call, const std::string& tag) {
  std::string data = call.Attribute("data").value_or("");
  size_t start = 0;
  // The pairs are split before decoding, so an encoded & or = stays part of its name or value.
  while (start < data.size()) {
    size_t end = data.find('&', start);
    if (end == std::string::npos) end = data.size();
    std::string pair = data.substr(start, end - start);
    size_t equals = pair.find('=');
    // A pair without = has equals at npos, and substr then yields the whole pair as the name; its
    // value is empty.
    std::string name = UrlDecode(pair.substr(0, equals));
    std::string value = equals == std::string::npos ? std::string() : UrlDecode(pair.substr(equals + 1));
    // Loop has checked its names already, but zuvLoopItem is a registered tag that a page can
    // contain directly, so the rule is applied here too. Pairs before the refused one have been
    // set by then.
    if (name.empty() || IsReservedName(name)) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag cannot set the page variable \"" + HtmlEscape(name) + "\".",
                       "Use zuvLoop; zuvLoopItem is written by it.");
    }
    call.SetPageVariable(name, value);
    start = end + 1;
  }
  return ZUV_OK;
}

// Answers the text of the first zuvCase whose value equals the subject byte for byte. Unlike eq in
// zuvIf there is no number comparison, so "1" does not match "1.0".
ZUVResultCode Switch(const TagCall& call, const std::string& tag) {
  std::optional<std::string> subject = call.Attribute("value");
  if (!subject) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has no value attribute.",
                     "Add value=\"...\" with the value the cases compare with.");
  }
  std::string body = call.Body();
  std::vector<BodyPiece> pieces = SplitBody(body, "zuvSwitch", {"zuvCase", "zuvDefault"});
  const BodyPiece* fallback = nullptr;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const BodyPiece& piece = pieces[i];
    std::string_view text = std::string_view(body).substr(piece.separatorEnd, piece.textEnd - piece.separatorEnd);
    if (EqualsNoCase(piece.separatorName, "zuvDefault")) {
      // Remembered, not answered at once, so cases written after zuvDefault still get their
      // chance. With several defaults the last one is used.
      fallback = &piece;
      continue;
    }
    bool literal = true;
    std::string caseValue;
    bool found = false;
    // The case tags are still raw text here, since the engine has not processed the body, so their
    // attributes are read straight from it. If value is repeated, the last one counts.
    for (const auto& attribute :
         LiteralAttributes(std::string_view(body).substr(piece.separatorStart, piece.separatorEnd - piece.separatorStart),
                           &literal)) {
      if (EqualsNoCase(attribute.first, "value")) {
        caseValue = attribute.second;
        found = true;
      }
    }
    // Cases are checked as they are reached, so a faulty zuvCase is reported only when no earlier
    // case matched.
    if (!literal || !found) {
      return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                       "A zuvCase tag of the " + tag + " tag has no literal value=\"...\" attribute.",
                       "Give every zuvCase a value in double quotes, without embedded tags.");
    }
    if (caseValue == *subject) {
      call.Write(text);
      return ZUV_OK;
    }
  }
  // Without a match and without a zuvDefault the tag leaves nothing behind.
  if (fallback != nullptr) {
    call.Write(std::string_view(body).substr(fallback->separatorEnd, fallback->textEnd - fallback->separatorEnd));
  }
  return ZUV_OK;
}

// Chooses the handler by tag name, ignoring case. Separators are normally consumed by If and
// Switch from the raw body, so one that arrives here as a tag of its own stands outside its block.
ZUVResultCode Tag(const TagCall& call) {
  std::string tag = CallTagName(call);
  if (EqualsNoCase(tag, "zuvIf")) return If(call, tag);
  if (EqualsNoCase(tag, "zuvLoop")) return Loop(call, tag);
  if (EqualsNoCase(tag, "zuvLoopItem")) return LoopItem(call, tag);
  if (EqualsNoCase(tag, "zuvSwitch")) return Switch(call, tag);
  if (EqualsNoCase(tag, "zuvElseIf") || EqualsNoCase(tag, "zuvElse")) return OutsideTag(call, tag, "zuvIf");
  if (EqualsNoCase(tag, "zuvCase") || EqualsNoCase(tag, "zuvDefault")) return OutsideTag(call, tag, "zuvSwitch");
  return UnknownTag(call, "control", tag);
}

ZUVResultCode Initialize(const TagCall& call) {
  call.Identify("TagControl", "Conditions, loops and switches.");
  // The raw body is what lets If and Switch drop branches before their tags run, and lets Loop
  // copy tags that are then processed anew in each round.
  const uint32_t block = ZUV_TAG_RAW_BODY | ZUV_TAG_REQUIRES_CLOSING;
  call.RegisterTag("zuvIf", block);
  call.RegisterTag("zuvLoop", block);
  call.RegisterTag("zuvSwitch", block);
  // These stand alone in a page, so they are registered as tags that must not have a closing tag.
  for (const char* separator : {"zuvElseIf", "zuvElse", "zuvCase", "zuvDefault", "zuvLoopItem"}) {
    call.RegisterTag(separator, ZUV_TAG_PROHIBITS_CLOSING);
  }
  return ZUV_OK;
}

}  // namespace
}  // namespace zuvstd

// Exported entry point of the module: RunTagModule receives the two callbacks, Initialize for
// registration and Tag for the tags.
ZUV_EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock* block) {
  return zuvstd::RunTagModule(block, "control", zuvstd::Initialize, zuvstd::Tag);
}
