// The one diff checker: the rule, table and record it names for a diff that does not fit
// the installed font, the first of them for the engine and every one for inspect.
#include <gtest/gtest.h>

#include <functional>

#include "diff/DiffCheck.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"

namespace {

struct Fixture {
  std::vector<uint8_t> installed = fixtures::readFile(fixtures::oldFont()).value_or(std::vector<uint8_t>{});
  std::vector<uint8_t> revised = fixtures::readFile(fixtures::newFont()).value_or(std::vector<uint8_t>{});
  sfnt::Directory font;
  Fixture() { EXPECT_TRUE(sfnt::readDirectory(installed, &font)); }

  fixtures::DiffBuilder good() const { return fixtures::diffBetween(installed, revised, fixtures::fullName("Reg")); }
  // The refusal of the diff that `forge` makes of the good one, when there is one.
  std::optional<diff::Refusal> first(const std::function<void(fixtures::DiffBuilder&)>& forge) const {
    fixtures::DiffBuilder d = good();
    forge(d);
    MakeSabunData loaded;
    EXPECT_TRUE(loaded.loadSabunBytes(d.build()));
    return diff::firstRefusal(loaded, font);
  }
};

fixtures::DiffEntry& changedWithCopies(fixtures::DiffBuilder& d) {
  for (auto& e : d.entries)
    if (e.changed && e.copies.size() > 1) return e;
  ADD_FAILURE() << "no changed entry with copies";
  return d.entries[0];
}

TEST(DiffChecker, NamesTheRuleTheTableAndTheRecord) {
  Fixture f;
  EXPECT_FALSE(f.first([](auto&) {})) << "the good diff fits";
  struct Case {
    const char* what;
    std::function<void(fixtures::DiffBuilder&)> forge;
    diff::Rule rule;
    std::optional<std::string> tag;  // none: no table named; "": the forged entry's own table
    std::optional<uint32_t> record;
  };
  const Case cases[] = {
      {"a tag the font lacks", [](auto& d) { d.entries[0].tag = "EBLC"; }, diff::Rule::TagInFont, std::string("EBLC"), {}},
      {"a position twice", [](auto& d) { d.entries[1].tablePos = d.entries[0].tablePos; }, diff::Rule::PositionOnce,
       std::nullopt, {}},
      {"second copy past the installed table",
       [](auto& d) { changedWithCopies(d).copies[1].srcOffset = 0xFFFFFF00u; }, diff::Rule::CopyInsideInstalled,
       std::string(), 1u},
      {"a misaligned table", [](auto& d) { d.entries[0].offset += 2; }, diff::Rule::TableAligned, std::string(), {}},
      {"two tables overlap", [](auto& d) { d.entries[1].offset = d.entries[0].offset; }, diff::Rule::TablesApart,
       std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<diff::Refusal> r = f.first(c.forge);
    ASSERT_TRUE(r);
    EXPECT_EQ(diff::ruleName(c.rule), std::string(diff::ruleName(r->rule))) << diff::describe(*r);
    EXPECT_EQ(c.record, r->record);
    ASSERT_EQ(c.tag.has_value(), r->tag.has_value());
    if (c.tag && !c.tag->empty()) {
      EXPECT_EQ(*c.tag, sfnt::tagText(*r->tag));
    }
    EXPECT_FALSE(r->text.empty());
  }
}

TEST(DiffChecker, InspectListsEveryRuleAndTheEngineStopsAtTheFirst) {
  Fixture f;
  fixtures::DiffBuilder d = f.good();
  d.entries[0].offset += 2;                          // misaligned
  d.entries[1].tablePos = d.entries[2].tablePos;     // a position twice
  MakeSabunData loaded;
  ASSERT_TRUE(loaded.loadSabunBytes(d.build()));
  const diff::Refusals all = diff::allRefusals(loaded, &f.font);
  ASSERT_GE(all.size(), 2u);
  const std::optional<diff::Refusal> first = diff::firstRefusal(loaded, f.font);
  ASSERT_TRUE(first);
  EXPECT_EQ(diff::describe(all.front()), diff::describe(*first));
  bool aligned = false, positions = false;
  for (const diff::Refusal& r : all) {
    aligned = aligned || r.rule == diff::Rule::TableAligned;
    positions = positions || r.rule == diff::Rule::PositionOnce;
  }
  EXPECT_TRUE(aligned && positions);
  // Without the installed font only the rules of the diff alone are asked.
  for (const diff::Refusal& r : diff::allRefusals(loaded, nullptr)) EXPECT_NE(r.rule, diff::Rule::TagInFont);
}

// An empty table holds no bytes, so it stands between no two others: a table laid over the
// directory past an empty one is listed as well as the empty one.
TEST(DiffChecker, InspectListsAnOverlapPastAnEmptyTable) {
  fixtures::DiffBuilder d;
  d.fontName = "X";
  d.fontLength = 116;
  // The directory of three records ends at 60.
  d.entries = {fixtures::unchangedEntry("head", 0, 2, 54, 60), fixtures::unchangedEntry("CFF ", 1, 0, 0, 40),
               fixtures::unchangedEntry("post", 2, 1, 8, 48)};
  MakeSabunData loaded;
  ASSERT_TRUE(loaded.loadSabunBytes(d.build()));
  std::vector<std::string> found;
  for (const diff::Refusal& r : diff::allRefusals(loaded, nullptr)) found.push_back(diff::describe(r));
  const std::vector<std::string> expected = {"table-not-empty: 'CFF ': the revised table is empty",
                                             "tables-apart: 'post' overlaps the directory in the revised font"};
  EXPECT_EQ(expected, found);
}

}  // namespace
