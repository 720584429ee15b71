// The internal back end's search evaluation and record moves.
#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "database/field.h"
#include "database/internal_back_end.h"
#include "database/recordmanager/record_manager.h"
#include "database/search_text.h"
#include "database/sortable_number.h"

namespace zuv {

namespace {

// Size of the key buffers in the searches and moves. A buffer holding a search key is zeroed
// before it is filled, so the bytes after the value, a duplicate suffix included, are the lowest
// possible.
constexpr uint32_t kKeyBufferSize = 640;

// The three lengths differ because equal values in a non-unique index are told apart by a 4-byte
// suffix. Equality looks at the value bytes alone, while recognising one particular entry takes
// the whole key, suffix included.
struct KeySpec {
  uint32_t compared = 0;   // bytes that decide equality
  uint32_t full = 0;       // the search key with room for a duplicate suffix
  uint32_t keyLength = 0;  // the index's key length
};

// An Integer field gives {4, 8, 8}, or {4, 8, 4} when unique, as a unique index carries no suffix.
// A Boolean has the suffix in either case. Long text falls to the zero default and must not be
// searched through this; AddConditionPositions sends it to ScanLongTextIndex first.
KeySpec KeySpecOf(const Field& field) {
  const bool unique = field.IsUnique();
  switch (field.GetKind()) {
    case FieldKind::kBoolean: return {1, 5, 5};
    case FieldKind::kInteger:
    case FieldKind::kUInteger: return {4, 8, unique ? 4u : 8u};
    case FieldKind::kFloat: return {8, 12, unique ? 8u : 12u};
    case FieldKind::kNumber: return {28, 32, unique ? 28u : 32u};
    case FieldKind::kText: {
      const uint32_t size = field.GetSize();
      return {size, size + 4, unique ? size : size + 4};
    }
    default: return {};
  }
}

// Any value outside the list, an empty one included, counts as false, so a Boolean condition
// cannot fail on an odd value.
bool IsTruthText(const ZUVString& value) {
  static constexpr const char* kTruths[] = {"T", "TRUE", "1", "Y", "YES"};
  for (const char* truth : kTruths) {
    if (value.EqualsIgnoreCase(truth)) return true;
  }
  return false;
}

// Fills the search key of a condition value in record form.
void BuildSearchKey(const Field& field, const ZUVString& value, uint8_t* key) {
  // The caller hands in a zeroed buffer, since short texts and numbers write just their own bytes.
  // The result is still in record form: it has to go through rm::TransformKey before it is
  // compared with keys from the index.
  switch (field.GetKind()) {
    case FieldKind::kBoolean:
      key[0] = IsTruthText(value) ? 1 : 0;
      break;
    case FieldKind::kInteger:
    case FieldKind::kUInteger: {
      const uint32_t number = uint32_t(value.ToInteger());
      // Low byte first, whatever the host's byte order: 258 gives 02 01 00 00. The cast to
      // unsigned keeps the bit pattern of a negative number, so -1 gives FF FF FF FF.
      for (int i = 0; i < 4; ++i) key[i] = uint8_t(number >> (8 * i));
      break;
    }
    case FieldKind::kFloat: {
      const double number = value.ToReal();
      std::memcpy(key, &number, sizeof number);
      break;
    }
    case FieldKind::kNumber: {
      // The value goes through Decimal so that different spellings of one number lead to the same
      // packed form, which is then turned into the sortable text that the key holds, cut at 28
      // bytes.
      Decimal number(75, 25);
      number.Assign(value);
      const ZUVString sortable = SortableFromPacked(number.GetPacked());
      std::memcpy(key, sortable.GetCString(), std::min<uint32_t>(sortable.GetLength(), 28));
      break;
    }
    case FieldKind::kText: {
      // A value longer than the field is cut to the field's size, which keeps the copy within the
      // key's value bytes.
      const uint32_t length = std::min(value.GetLength(), field.GetSize());
      std::memcpy(key, value.GetCString(), length);
      break;
    }
    default:
      break;
  }
}

// The wildcard comparison of a text with a value (both upper-cased).
bool WildcardMatch(std::string_view text, std::string_view value, uint32_t flags) {
  const bool leading = (flags & kConditionLeadingWildcard) != 0;
  const bool trailing = (flags & kConditionTrailingWildcard) != 0;
  if (leading && trailing) return value.empty() || text.find(value) != std::string_view::npos;
  // The size test has to come first: with a value longer than the text the subtraction would wrap
  // round and substr would throw. With a leading wildcard, "SON" matches "JOHNSON" but not "SONG".
  if (leading) return text.size() >= value.size() && text.substr(text.size() - value.size()) == value;
  // substr stops at the end of the text, so a text shorter than the value simply compares unequal.
  if (trailing) return text.substr(0, value.size()) == value;
  return text == value;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to uint8_t matters where char is signed: a byte above 127 would otherwise index
  // before the start of the map.
  for (char& c : out) c = char(kUpperCaseMap[uint8_t(c)]);
  return out;
}

// Both sides are upper-cased here, so callers pass stored text and condition value as they are.
// The NOT flag turns the answer round, which works because the scans calling this look at each
// text in the index, not just at a matching stretch.
bool Matches(std::string_view text, const ZUVString& value, uint32_t flags) {
  const bool match = WildcardMatch(Upper(text), Upper(value.View()), flags);
  return (flags & kConditionNot) ? !match : match;
}

// Reads the record position at the head of a long text key. High byte first means that bytewise
// key order is also position order, which keeps the segments of one record next to each other.
uint32_t BigEndian32(const uint8_t* at) {
  return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

const char* MoveName(RecordMove move) {
  switch (move) {
    case RecordMove::kFirst: return "MoveFirstRecord";
    case RecordMove::kPrevious: return "MovePrevRecord";
    case RecordMove::kNext: return "MoveNextRecord";
    case RecordMove::kLast: return "MoveLastRecord";
  }
  return "";
}

}  // namespace

// The counter belongs to the whole search, not to one condition: two conditions walking 60 keys
// each yield once, at the 40th key of the second.
void InternalBackEnd::CountKey(Database& db, uint32_t* keysExamined) {
  if (++*keysExamined % 100 == 0) db.Yield();
}

// Clears the set and the member order together, since order_ lists members of set_ and must not
// outlive them. The primary index passed in becomes the set's new starting state.
void InternalBackEnd::ResetSearch(int16_t primaryIndex) {
  set_.Clear(primaryIndex);
  order_.clear();
  orderActive_ = false;
  positioned_ = false;
  cursor_ = 0;
}

ResultCode InternalBackEnd::ClearSearch(Database&) {
  ResetSearch(primaryIndex_);
  return kSuccess;
}

uint32_t InternalBackEnd::GetResultCount(Database&) {
  // Outside member mode the key mode is itself an index number and each entry of that index counts
  // as a result. A closed file or a failed count is answered with 0, not with an error.
  if (set_.GetKeyMode() == PositionSet::kKeyModeMembers) return set_.GetMemberCount();
  uint32_t count = 0;
  if (file_ < 0 || rm::EntryCount(int16_t(set_.GetKeyMode()), &count) != rm::kOk) return 0;
  return count;
}

// Settles the walk index and direction first, then collects each AND group's positions and joins
// the groups as OR. The walk index has to be set before the groups, because both the range
// shortcut and BuildMemberOrder read it back from set_.
ResultCode InternalBackEnd::ExecuteSearch(Database& db, const ParsedSearch& search) {
  if (!search.orderList.IsEmpty()) {
    uint32_t comma = 0;
    // Just the first item of the order list decides the walk; anything after the first comma is
    // ignored. "Name DESC, City" walks the index of Name backwards.
    ZUVString item = search.orderList.Find(',', &comma) ? search.orderList.Substring(0, comma) : search.orderList;
    item.Trim();
    bool ascending = true;
    if (item.EndsWith(" DESC", true)) {
      ascending = false;
      item.RemoveLast(5);
    } else if (item.EndsWith(" ASC", true)) {
      item.RemoveLast(4);
    }
    const Field* field = db.FindField(db.NormaliseFieldNameFor(item));
    // An unknown, unindexed or long text field cannot give a walk order, so the walk falls back to
    // the primary index. The direction asked for still applies.
    const bool walkable = field != nullptr && field->IsIndexed() && field->GetIndexNumber() != 0 &&
                          field->GetKind() != FieldKind::kLongText;
    set_.SetKeyNumber(walkable ? field->GetIndexNumber() : primaryIndex_);
    set_.SetAscending(ascending);
  }
  bool dropCriteria = false;
  // A search text ending in '*' whose first condition is on a long text field is run as if it had
  // no criteria, which saves reading and joining all the long text segments.
  if (!search.groups.empty() && search.markedText.EndsWith("'*'", true)) {
    const Field* first = db.FindField(db.NormaliseFieldNameFor(search.groups[0][0].fieldName));
    dropCriteria = first != nullptr && first->GetKind() == FieldKind::kLongText;
  }
  if (search.groups.empty() || dropCriteria) {
    // Without criteria no positions are collected. The primary index number as key mode makes each
    // record a member, while the key number set above still decides the order of the moves.
    set_.SetKeyMode(primaryIndex_);
    return kSuccess;
  }
  uint32_t keysExamined = 0;
  const size_t groupCount = search.groups.size();
  // One range on the walked index gives the members in walk order as well.
  std::vector<uint32_t> walked;
  bool inWalkOrder = false;
  for (const auto& group : search.groups) {
    PositionSet temporary;
    // Several groups may not count hits in one set. In (A AND B) OR (C AND D) a record meeting
    // just A and C would reach two hits and pass. Such groups count in a temporary set; a single
    // condition, or the sole group, can go straight into set_.
    PositionSet* target = (group.size() == 1 || groupCount == 1) ? &set_ : &temporary;
    target->SetMode(PositionSet::kModeCounting);
    if (group.size() > 1 && IsSingleFieldRange(db, group)) {
      const Field* field = db.FindField(db.NormaliseFieldNameFor(group[0].fieldName));
      // The walked positions can serve as the final order only if no other group adds members and
      // the range is on the very index that the moves will walk.
      inWalkOrder = groupCount == 1 && int64_t(field->GetIndexNumber()) == int64_t(set_.GetKeyNumber());
      const ResultCode result = AddRangePositions(db, group, target, &keysExamined, inWalkOrder ? &walked : nullptr);
      if (result != kSuccess) return result;
    } else {
      for (size_t j = 0; j < group.size(); ++j) {
        // Only the first condition may create positions. Later ones add hits to positions already
        // there, since a record that missed the first condition can no longer meet the whole
        // group.
        const ResultCode result = AddConditionPositions(db, group[j], target, j == 0, &keysExamined);
        if (result != kSuccess) return result;
      }
    }
    if (group.size() > 1) {
      // Each condition gives a record at most one hit, so a member of the group is a position with
      // as many hits as there are conditions. Recount applies this new threshold to the hits
      // already collected.
      target->SetRequiredHits(uint32_t(group.size()));
      target->Recount();
      if (target == &temporary) {
        temporary.ForEachMember([this](uint32_t position) { set_.Add(position, true); });
      }
    }
  }
  // Switched on once all groups have succeeded; from here StepKey filters by membership. It must
  // come before BuildMemberOrder, which works on the finished members.
  set_.SetKeyMode(PositionSet::kKeyModeMembers);
  BuildMemberOrder(db, inWalkOrder ? &walked : nullptr);
  return kSuccess;
}

// Tells whether AddRangePositions may take the group, and so guarantees what that method relies on
// without checking: a field that exists, has an index and has a fixed-size numeric key. Wildcards
// or other extra flags send the group to the condition by condition path.
bool InternalBackEnd::IsSingleFieldRange(Database& db, const std::vector<SearchCondition>& group) const {
  const Field* field = db.FindField(db.NormaliseFieldNameFor(group[0].fieldName));
  if (field == nullptr || !field->IsIndexed() || field->GetIndexNumber() == 0) return false;
  const FieldKind kind = field->GetKind();
  if (kind != FieldKind::kInteger && kind != FieldKind::kUInteger && kind != FieldKind::kFloat) return false;
  for (const SearchCondition& condition : group) {
    if (db.FindField(db.NormaliseFieldNameFor(condition.fieldName)) != field) return false;
    const uint32_t other = condition.flags & ~(kConditionOperatorMask | kConditionNot);
    const uint32_t op = condition.flags & kConditionOperatorMask;
    // One interval each: =, <, >, <=, >= (a folded NOT "=" is two).
    if (other != 0 || op == 0 || op == (kConditionLess | kConditionGreater) || op == kConditionOperatorMask) {
      return false;
    }
  }
  return true;
}

// Walks the index once from the highest lower bound until an upper bound is passed. For "A > 10
// AND A <= 20" it starts at 10, which fails but does not end the walk, adds 11 to 20, and stops at
// 21. Bounds that exclude each other end at once with nothing added.
ResultCode InternalBackEnd::AddRangePositions(Database& db, const std::vector<SearchCondition>& group,
                                              PositionSet* target, uint32_t* keysExamined,
                                              std::vector<uint32_t>* walked) {
  Field* field = db.FindField(db.NormaliseFieldNameFor(group[0].fieldName));
  const int16_t index = int16_t(field->GetIndexNumber());
  const KeySpec spec = KeySpecOf(*field);
  const size_t n = group.size();
  std::vector<std::vector<uint8_t>> keys(n, std::vector<uint8_t>(kKeyBufferSize, 0));
  const std::vector<uint8_t>* lowest = nullptr;  // the highest lower bound
  for (size_t j = 0; j < n; ++j) {
    BuildSearchKey(*field, group[j].value, keys[j].data());
    if (rm::TransformKey(index, keys[j].data()) != rm::kOk) {
      db.SetErrorText("TransformKey failed.");
      return kMUnk;
    }
    // "=" counts as a lower bound too, since it lacks the less flag. Of "A >= 5 AND A > 10" the
    // key for 10 is kept. With upper bounds alone lowest stays null and the walk starts at the
    // first key.
    const bool lowerBound = (group[j].flags & kConditionLess) == 0;
    if (lowerBound && (lowest == nullptr || std::memcmp(keys[j].data(), lowest->data(), spec.compared) > 0)) {
      lowest = &keys[j];
    }
  }
  uint8_t found[kKeyBufferSize] = {};
  uint32_t position = 0;
  // The search key's suffix bytes are zero, so this lands on the first of several entries with an
  // equal value.
  rm::Status status = lowest != nullptr ? rm::GreaterOrEqualKey(index, lowest->data(), found, &position)
                                        : rm::FirstKey(index, found, &position);
  while (status == rm::kOk) {
    CountKey(db, keysExamined);
    bool all = true;
    bool beyond = false;
    for (size_t j = 0; j < n; ++j) {
      const int cmp = std::memcmp(found, keys[j].data(), spec.compared);
      const uint32_t flags = group[j].flags;
      const bool holds = ((flags & kConditionEqual) && cmp == 0) || ((flags & kConditionLess) && cmp < 0) ||
                         ((flags & kConditionGreater) && cmp > 0);
      if (!holds) {
        all = false;
        // Past an upper bound no later key can hold.
        if ((flags & kConditionGreater) == 0 && cmp > 0) beyond = true;
      }
    }
    if (beyond) break;
    if (all) {
      target->Add(position, true);
      // One hit per condition, to match the required hits that ExecuteSearch sets to the group's
      // size. With three conditions the position gets one creating Add and two more.
      for (size_t j = 1; j < n; ++j) target->Add(position, false);
      if (walked != nullptr) walked->push_back(position);
    }
    status = rm::NextKey(index, found, &position);
  }
  // Running off the end of the index is a normal finish, and leaving at an upper bound keeps kOk;
  // any other status is a failure.
  if (status != rm::kOk && status != rm::kNoSuchKey) {
    ReportStatus(db, status, field->GetName().GetText(), "ExecuteSearch");
    return kMUnk;
  }
  return kSuccess;
}

// Fills order_ in ascending key order, whatever the walk direction, as StepKey runs through it
// either way. Each early return before orderActive_ is set leaves the moves on the index walk,
// which gives the same members, so a failure here is not reported.
void InternalBackEnd::BuildMemberOrder(Database& db, std::vector<uint32_t>* walked) {
  order_.clear();
  orderActive_ = false;
  positioned_ = false;
  const int16_t walk = int16_t(set_.GetKeyNumber());
  uint32_t entries = 0;
  if (file_ < 0 || rm::EntryCount(walk, &entries) != rm::kOk) return;
  const uint32_t members = set_.GetMemberCount();
  // With 1000 index entries, 125 members are put in order and 126 are not. No members at all
  // passes this test as well, and an empty active order lets the moves end without touching the
  // index.
  if (uint64_t(members) * 8 > entries) return;  // walking the index costs less
  if (walked != nullptr) {
    order_ = std::move(*walked);
    orderActive_ = true;
    return;
  }
  if (members == 1) {  // in order as it stands (its record holds every key)
    set_.ForEachMember([this](uint32_t position) { order_.push_back(position); });
    orderActive_ = true;
    return;
  }
  // Where the walked index's key stands in a record.
  uint32_t start = 2, length = 4;  // the primary index: the unique ID
  if (walk != primaryIndex_) {
    const Field* field = nullptr;
    for (const auto& candidate : db.Fields()) {
      // Long text indexes are passed over because their keys are segments and do not stand in the
      // record as one piece.
      if (candidate->GetIndexNumber() == walk && candidate->GetKind() != FieldKind::kLongText) field = candidate.get();
    }
    if (field == nullptr) return;
    const uint32_t offset = field->GetRecordOffset();
    switch (field->GetKind()) {
      case FieldKind::kBoolean: start = offset; length = 1; break;
      case FieldKind::kInteger:
      case FieldKind::kUInteger: start = offset; length = 4; break;
      case FieldKind::kFloat: start = offset; length = 8; break;
      // For Number and Text the key bytes begin a little after the field's offset, at 2 and 1
      // bytes in, so the copy below takes exactly the value part.
      case FieldKind::kNumber: start = offset + 2; length = 28; break;
      case FieldKind::kText: start = offset + 1; length = field->GetSize(); break;
      default: return;
    }
  }
  if (readBuffer_.size() < kMaxRecordLength) readBuffer_.resize(kMaxRecordLength);
  struct Entry {
    std::string key;
    uint32_t position;
  };
  std::vector<Entry> sorted;
  sorted.reserve(members);
  bool sound = true;
  set_.ForEachMember([&](uint32_t position) {
    // ForEachMember has no way to stop early, so after a failure the remaining members are just
    // skipped.
    if (!sound) return;
    uint32_t recordLength = 0;
    if (rm::ReadRecordAt(file_, position, readBuffer_.data(), uint32_t(readBuffer_.size()), &recordLength) !=
            rm::kOk ||
        recordLength < start + length) {
      sound = false;
      return;
    }
    uint8_t key[kKeyBufferSize] = {};
    std::memcpy(key, readBuffer_.data() + start, length);
    if (rm::TransformKey(walk, key) != rm::kOk) {
      sound = false;
      return;
    }
    sorted.push_back({std::string(reinterpret_cast<const char*>(key), length), position});
  });
  if (!sound) return;  // the index walk finds them as it always did
  // Equal keys follow their record positions, as the index orders them.
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    // std::string compares bytes as unsigned, the same order as memcmp, which is what the
    // transformed keys need.
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
  order_.reserve(sorted.size());
  for (const Entry& entry : sorted) order_.push_back(entry.position);
  orderActive_ = true;
}

// Adds one hit for each record that meets the condition. Long texts and wildcard texts need a full
// scan; the rest is up to three separate key walks for less, equal and greater. These do not
// overlap, so "<=" gives no record two hits.
ResultCode InternalBackEnd::AddConditionPositions(Database& db, const SearchCondition& condition,
                                                  PositionSet* target, bool mayCreate, uint32_t* keysExamined) {
  Field* field = db.FindField(db.NormaliseFieldNameFor(condition.fieldName));
  if (field == nullptr) {
    db.SetErrorText(condition.fieldName);
    return kMNtF;
  }
  // A condition on a field without an index is refused with the field's name as error text;
  // records are not scanned in its place.
  if (!field->IsIndexed() || field->GetIndexNumber() == 0) {
    db.SetErrorText(field->GetName().GetText());
    return kMIdx;
  }
  if (field->GetKind() == FieldKind::kLongText) {
    SearchCondition longText = condition;
    longText.flags |= kConditionLongText;
    return ScanLongTextIndex(db, field, longText, target, mayCreate, keysExamined);
  }
  const uint32_t wildcards = kConditionLeadingWildcard | kConditionTrailingWildcard;
  if (field->GetKind() == FieldKind::kText && (condition.flags & wildcards) != 0) {
    return ScanTextIndex(db, field, condition, target, mayCreate, keysExamined);
  }
  const int16_t index = int16_t(field->GetIndexNumber());
  const KeySpec spec = KeySpecOf(*field);
  uint8_t key[kKeyBufferSize] = {};
  BuildSearchKey(*field, condition.value, key);
  if (rm::TransformKey(index, key) != rm::kOk) {
    db.SetErrorText("TransformKey failed.");
    return kMUnk;
  }
  uint8_t found[kKeyBufferSize] = {};
  uint32_t position = 0;
  auto failed = [&](rm::Status status) {
    if (status == rm::kOk || status == rm::kNoSuchKey) return false;
    ReportStatus(db, status, field->GetName().GetText(), "ExecuteSearch");
    return true;
  };
  if (condition.flags & kConditionLess) {
    uint8_t last[kKeyBufferSize] = {};
    // Finds the last entry below the value first, so the walk from the start knows where to end.
    // No such entry means that nothing is smaller, which is no failure.
    rm::Status status = rm::LessKey(index, key, last, &position);
    if (failed(status)) return kMUnk;
    if (status == rm::kOk) {
      for (status = rm::FirstKey(index, found, &position); status == rm::kOk;
           status = rm::NextKey(index, found, &position)) {
        CountKey(db, keysExamined);
        target->Add(position, mayCreate);
        // Compared over the full key length: the last entry may share its value with others, and
        // stopping at the first equal value would lose the duplicates that follow it.
        if (std::memcmp(found, last, spec.keyLength) == 0) break;
      }
      if (failed(status)) return kMUnk;
    }
  }
  if (condition.flags & kConditionEqual) {
    // The zero suffix starts the walk at the first duplicate; comparing the value bytes alone then
    // takes in all of them.
    rm::Status status = rm::GreaterOrEqualKey(index, key, found, &position);
    while (status == rm::kOk && std::memcmp(found, key, spec.compared) == 0) {
      CountKey(db, keysExamined);
      target->Add(position, mayCreate);
      status = rm::NextKey(index, found, &position);
    }
    if (failed(status)) return kMUnk;
  }
  if (condition.flags & kConditionGreater) {
    uint8_t above[kKeyBufferSize];
    std::memcpy(above, key, sizeof above);
    // The highest possible suffix puts the search key behind all entries with the same value. For
    // an Integer, bytes 4 to 7 become FF, so GreaterKey lands on the next larger number and not on
    // a duplicate.
    std::memset(above + spec.full - 4, 0xFF, 4);
    rm::Status status = rm::GreaterKey(index, above, found, &position);
    while (status == rm::kOk) {
      CountKey(db, keysExamined);
      target->Add(position, mayCreate);
      status = rm::NextKey(index, found, &position);
    }
    if (failed(status)) return kMUnk;
  }
  return kSuccess;
}

ResultCode InternalBackEnd::ScanTextIndex(Database& db, Field* field, const SearchCondition& condition,
                                          PositionSet* target, bool mayCreate, uint32_t* keysExamined) {
  const int16_t index = int16_t(field->GetIndexNumber());
  const uint32_t size = field->GetSize();
  uint8_t key[kKeyBufferSize] = {};
  uint32_t position = 0;
  rm::Status status = rm::FirstKey(index, key, &position);
  while (status == rm::kOk) {
    CountKey(db, keysExamined);
    // The view covers the field's size and leaves out the duplicate suffix. Padding is then cut
    // off, as otherwise a leading wildcard would compare the value with trailing blanks.
    std::string_view text(reinterpret_cast<const char*>(key), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.remove_suffix(1);
    if (Matches(text, condition.value, condition.flags)) target->Add(position, mayCreate);
    status = rm::NextKey(index, key, &position);
  }
  // The loop ends with a status other than kOk, so running out of keys is the one normal way to
  // get here.
  if (status != rm::kNoSuchKey) {
    ReportStatus(db, status, field->GetName().GetText(), "ExecuteSearch");
    return kMUnk;
  }
  return kSuccess;
}

// Joins the segments of each record before comparing, so that a match may run across a segment
// border. A text of 500 bytes is stored as segments of 248, 248 and 4. The record comes from the
// key's first four bytes, not from the position the index call returns.
ResultCode InternalBackEnd::ScanLongTextIndex(Database& db, Field* field, const SearchCondition& condition,
                                              PositionSet* target, bool mayCreate, uint32_t* keysExamined) {
  const int16_t index = int16_t(field->GetIndexNumber());
  uint8_t key[kKeyBufferSize] = {};
  uint32_t position = 0;
  auto segmentText = [&key]() {
    std::string_view text(reinterpret_cast<const char*>(key + 6), kLongTextSegmentLength);
    while (!text.empty() && text.back() == 0) text.remove_suffix(1);
    return text;
  };
  rm::Status status = rm::FirstKey(index, key, &position);
  while (status == rm::kOk) {
    CountKey(db, keysExamined);
    const uint32_t record = BigEndian32(key);
    const uint32_t segments = key[4];
    std::string text(segmentText());
    for (uint32_t s = 1; s < segments; ++s) {
      status = rm::NextKey(index, key, &position);
      // The count in the first segment says how many keys must follow for the same record. If the
      // index ends or another record begins too soon, the search fails, since a partly joined text
      // could match wrongly.
      if (status != rm::kOk || BigEndian32(key) != record) {
        db.SetErrorText("DB: Long text segments out of synch.");
        db.LogError("DB: Long text segments out of synch.");
        return kMUnk;
      }
      CountKey(db, keysExamined);
      text.append(segmentText());
    }
    if (Matches(text, condition.value, condition.flags)) target->Add(record, mayCreate);
    status = rm::NextKey(index, key, &position);
  }
  if (status != rm::kNoSuchKey) {
    ReportStatus(db, status, field->GetName().GetText(), "ExecuteSearch");
    return kMUnk;
  }
  return kSuccess;
}

rm::Status InternalBackEnd::StepKey(int16_t index, bool forward, bool first, bool load, uint8_t* key,
                                    uint32_t* position) {
  // Forgets the record read by an earlier step, so that the coming load cannot take it for the new
  // position.
  stepRead_ = 0;
  if (orderActive_) {
    const int64_t size = int64_t(order_.size());
    for (;;) {
      // Without a position yet, a next or previous step acts like a first step from the end that
      // it would come from.
      if (first || !positioned_) {
        cursor_ = forward ? 0 : size - 1;
      } else {
        cursor_ += forward ? 1 : -1;
      }
      first = false;
      positioned_ = true;
      if (cursor_ < 0 || cursor_ >= size) {
        // The cursor rests one place outside the list, however often the move is repeated. With
        // three members, further next steps leave it at 3, and one previous step then returns to
        // the last member, at 2.
        cursor_ = cursor_ < 0 ? -1 : size;
        *position = 0;
        return rm::kNoSuchKey;
      }
      *position = order_[size_t(cursor_)];
      // A member deleted since the search is passed over, as its key is gone.
      // The record read here is the one the move loads.
      const rm::Status status = ReadRecordAt(*position, &stepReadLength_);
      if (status == rm::kOk) stepRead_ = *position;
      if (status != rm::kNoCurrentRecord) return status;
    }
  }
  rm::Status status;
  if (load && !first && set_.GetKeyMode() != PositionSet::kKeyModeMembers) {
    // Every key is a member: its record comes with the step.
    if (readBuffer_.size() < kMaxRecordLength) readBuffer_.resize(kMaxRecordLength);
    status = rm::StepKeyAndRecord(index, forward, key, position, readBuffer_.data(), uint32_t(readBuffer_.size()),
                                  &stepReadLength_);
    if (status == rm::kOk) stepRead_ = *position;
    return status == rm::kBufferTooSmall ? rm::kOk : status;  // the move reads it again, grown
  }
  if (first) {
    status = forward ? rm::FirstKey(index, key, position) : rm::LastKey(index, key, position);
  } else {
    status = forward ? rm::NextKey(index, key, position) : rm::PreviousKey(index, key, position);
  }
  if (set_.GetKeyMode() != PositionSet::kKeyModeMembers) return status;
  // In member mode the index still supplies the order, and keys of records outside the set are
  // stepped over until a member or the end is reached.
  while (status == rm::kOk && !set_.IsMember(*position)) {
    status = forward ? rm::NextKey(index, key, position) : rm::PreviousKey(index, key, position);
  }
  return status;
}

// First and last follow the search order, not the index: in a descending search the first record
// is found from the last key, going backwards. An empty result gives kMEOF for first and last too;
// kMBOF is kept for the previous move.
ResultCode InternalBackEnd::Move(Database& db, RecordMove move) {
  const bool ascending = set_.IsAscending();
  bool forward = ascending;
  bool first = false;
  switch (move) {
    case RecordMove::kFirst: first = true; break;
    case RecordMove::kLast: first = true; forward = !ascending; break;
    case RecordMove::kNext: break;
    case RecordMove::kPrevious: forward = !ascending; break;
  }
  uint8_t key[kKeyBufferSize];
  uint32_t position = 0;
  const rm::Status status = StepKey(int16_t(set_.GetKeyNumber()), forward, first, true, key, &position);
  if (status == rm::kNoSuchKey) return move == RecordMove::kPrevious ? kMBOF : kMEOF;
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), MoveName(move));
    return kMUnk;
  }
  return LoadPosition(db, position, MoveName(move));
}

// Steps count places on in the search order and loads the final record alone, so load is false and
// an index walk reads no records on the way. From the first record, a count of 2 ends on the
// third. If the members run out before that, the answer is kMEOF and nothing is loaded.
ResultCode InternalBackEnd::Jump(Database& db, uint32_t count) {
  if (count == 0) return kSuccess;
  const bool forward = set_.IsAscending();
  uint8_t key[kKeyBufferSize];
  uint32_t position = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const rm::Status status = StepKey(int16_t(set_.GetKeyNumber()), forward, false, false, key, &position);
    if (status == rm::kNoSuchKey) return kMEOF;
    if (status != rm::kOk) {
      ReportStatus(db, status, ZUVString(), "Jump");
      return kMUnk;
    }
  }
  return LoadPosition(db, position, "Jump");
}

}  // namespace zuv
