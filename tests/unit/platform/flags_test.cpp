/*
 * Runs argument lists through small commands and compares the kind of outcome, the exact error
 * text and the values read back. Most tests start from the command MakeCommand builds and add
 * checks, constraint groups or an environment fallback before Parse, which is where those rules
 * take effect. After a Run outcome the getters give each flag's value, and words that belong to no
 * flag come back as positional. The tests that set environment variables clear them again at the
 * end, because the whole process shares them.
 */
#include "platform/flags/flags.h"

#include <gtest/gtest.h>

namespace tarnwick::platform::flags {
namespace {

using Kind = ParseOutcome::Kind;

// A small command with one flag of each kind and one of each group.
Command MakeCommand() {
  // The defaults 20 and true differ from zero and false, so a flag that lost its default shows up
  // in the tables. The list flag gets 0 for its shorthand, which is why errors call it "--ids"
  // alone but name the others in both forms, as in "-c, --count".
  Command cmd("tool", "short", "long text\n");
  cmd.AddString("name", 'n', "", "a name");
  cmd.AddString("other", 'o', "", "another");
  cmd.AddInt("count", 'c', 20, "a count");
  // The bound is inclusive: "-c 0" and "-c -3" are refused with "must be at least 1".
  cmd.SetMinimum("count", 1);
  cmd.AddBool("dry", 'd', true, "dry run");
  cmd.AddBool("extra", 'x', false, "extra");
  cmd.AddStringList("ids", 0, "ids");
  return cmd;
}

// One argument list and the full state expected after it. Each row states the flags it leaves
// alone too, so an argument that spills into another flag is noticed.
struct ValueCase {
  std::vector<std::string> args;
  std::string name;
  int64_t count;
  bool dry;
  bool extra;
  std::vector<std::string> ids;
  std::vector<std::string> positional;
};

// A long flag's value starts after the first "=", so "--name=a=b" gives "a=b". In a shorthand
// group, booleans let the next letter be read as a flag, while a flag that needs a value takes the
// rest: "-dx" sets both booleans, "-nam" sets name to "am". A repeated number keeps the last
// value, 7 after 5, but a repeated list adds to what it holds. After "--" everything is
// positional, even "--name".
TEST(FlagsTest, ValueSyntax) {
  const std::vector<ValueCase> cases = {
      {{}, "", 20, true, false, {}, {}},
      {{"--name", "a"}, "a", 20, true, false, {}, {}},
      {{"--name=a=b"}, "a=b", 20, true, false, {}, {}},
      {{"-n", "a"}, "a", 20, true, false, {}, {}},
      {{"-na"}, "a", 20, true, false, {}, {}},
      {{"-n=a"}, "a", 20, true, false, {}, {}},
      {{"--name", "-x"}, "-x", 20, true, false, {}, {}},  // a value may begin with a dash
      {{"-d"}, "", 20, true, false, {}, {}},
      {{"-d=false"}, "", 20, false, false, {}, {}},
      {{"--dry=false"}, "", 20, false, false, {}, {}},
      {{"--dry", "false"}, "", 20, true, false, {}, {"false"}},  // never takes the next word
      {{"-dx"}, "", 20, true, true, {}, {}},
      {{"-c", "5", "--count=7"}, "", 7, true, false, {}, {}},
      {{"-c7"}, "", 7, true, false, {}, {}},
      {{"-nam"}, "am", 20, true, false, {}, {}},  // only the whole rest of a name is refused
      {{"-namex"}, "amex", 20, true, false, {}, {}},
      {{"--ids", "a,b", "--ids", "c"}, "", 20, true, false, {"a", "b", "c"}, {}},
      {{"--ids", ""}, "", 20, true, false, {}, {}},
      {{"--ids", "\"a,b\",c"}, "", 20, true, false, {"a,b", "c"}, {}},
      {{"extra", "--name", "a", "more"}, "a", 20, true, false, {}, {"extra", "more"}},
      {{"--", "--name", "a"}, "", 20, true, false, {}, {"--name", "a"}},
  };
  for (const auto& c : cases) {
    Command cmd = MakeCommand();
    ParseOutcome out = cmd.Parse(c.args);
    std::string where = ::testing::PrintToString(c.args);
    // ASSERT ends the whole test at the first refused row, since the values compared below only
    // mean something after a successful parse.
    ASSERT_EQ(out.kind, Kind::Run) << where << " " << out.error;
    EXPECT_EQ(cmd.GetString("name").value(), c.name) << where;
    EXPECT_EQ(cmd.GetInt("count").value(), c.count) << where;
    EXPECT_EQ(cmd.GetBool("dry").value(), c.dry) << where;
    EXPECT_EQ(cmd.GetBool("extra").value(), c.extra) << where;
    EXPECT_EQ(cmd.GetStringList("ids").value(), c.ids) << where;
    EXPECT_EQ(out.positional, c.positional) << where;
  }
}

// The message names the flag in both its forms whichever one was typed, so "--count abc" and "-c
// 1.5" both blame "-c, --count". With "-c -3" the dash does not start a new flag: -3 is taken as
// the value and then fails the minimum.
TEST(FlagsTest, ParseErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"--count", "abc"}, "invalid argument \"abc\" for \"-c, --count\" flag: not a whole number"},
      {{"-c", "1.5"}, "invalid argument \"1.5\" for \"-c, --count\" flag: not a whole number"},
      {{"-c", "0"}, "invalid argument \"0\" for \"-c, --count\" flag: must be at least 1"},
      {{"-c", "-3"}, "invalid argument \"-3\" for \"-c, --count\" flag: must be at least 1"},
      {{"-d=maybe"},
       "invalid argument \"maybe\" for \"-d, --dry\" flag: not a boolean (use true or false)"},
      {{"--ids", "a\"b"}, "invalid argument \"a\\\"b\" for \"--ids\" flag: bare \" in non-quoted-field"},
  };
  for (const auto& [args, message] : cases) {
    Command cmd = MakeCommand();
    ParseOutcome out = cmd.Parse(args);
    EXPECT_EQ(out.kind, Kind::Error) << ::testing::PrintToString(args);
    EXPECT_EQ(out.error, message);
  }
}

// A check refuses a string value, or any one field of a list, as a bad value is refused;
// what it accepts is kept as without it, from the command line or from the environment.
TEST(FlagsTest, ChecksRefuseValuesWhileParsing) {
  // A check answers with an empty string to accept a value; other text is the reason, which ends
  // up after the last colon of the error.
  auto no_x = [](const std::string& v) -> std::string { return v.find('x') == std::string::npos ? "" : "has an x"; };
  // A list is split before it is checked, yet the error quotes the argument as typed: for "a,x,b"
  // the field "x" fails and all of "a,x,b" is shown. When the flag is repeated, only the refused
  // occurrence is quoted, not the "a" accepted before it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--name", "ab", "--ids", "a,b"}, ""},
      {{"--ids", "\"a,b\""}, ""},
      {{"--name", "axe"}, "invalid argument \"axe\" for \"-n, --name\" flag: has an x"},
      {{"-nx"}, "invalid argument \"x\" for \"-n, --name\" flag: has an x"},
      {{"--ids", "a,x,b"}, "invalid argument \"a,x,b\" for \"--ids\" flag: has an x"},
      {{"--ids", "a", "--ids=\"x,y\""}, "invalid argument \"\\\"x,y\\\"\" for \"--ids\" flag: has an x"},
      {{"--other", "x"}, ""},  // only the flags given a check
  };
  for (const auto& [args, message] : cases) {
    Command cmd = MakeCommand();
    cmd.SetCheck("name", no_x);
    cmd.SetCheck("ids", no_x);
    ParseOutcome out = cmd.Parse(args);
    // An empty message stands for a row that must be accepted.
    EXPECT_EQ(out.kind, message.empty() ? Kind::Run : Kind::Error) << ::testing::PrintToString(args);
    EXPECT_EQ(out.error, message) << ::testing::PrintToString(args);
  }
  Command cmd = MakeCommand();
  cmd.SetCheck("name", no_x);
  cmd.SetEnvironmentFallback("name", "FLAGS_TEST_CHECKED");
  // Set only after the fallback is registered, so the value has to be picked up during Parse. The
  // error then names the variable, "$FLAGS_TEST_CHECKED", in place of the flag.
  setenv("FLAGS_TEST_CHECKED", "box", 1);
  EXPECT_EQ(cmd.Parse({}).error, "invalid argument \"box\" for \"$FLAGS_TEST_CHECKED\" flag: has an x");
  unsetenv("FLAGS_TEST_CHECKED");
}

// A flag typed with one dash is read as shorthands and refused with the whole argument; what
// follows its "=" may be a secret, so it shows as "***". The rest of the message is unchanged.
TEST(FlagsTest, EchoedArgumentsHideWhatFollowsEquals) {
  // Hiding starts at the first "=", so "-q=S3CRET=S3CRET" shows as "-q=***", while "-q=" has
  // nothing to hide and stays as typed. An unknown long flag is reported by name alone, without
  // its value. The "mistyped" answer needs the letters from a shorthand onward to spell that
  // flag's whole name: in "-dname=..." d is a boolean, then "name" matches --name. By contrast
  // "-namex" is accepted elsewhere as the value "amex".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-secret=S3CRET"}, "unknown shorthand flag: 's' in -secret=***"},
      {{"-secret", "S3CRET"}, "unknown shorthand flag: 's' in -secret"},
      {{"-secret"}, "unknown shorthand flag: 's' in -secret"},
      {{"-dsecret=S3CRET"}, "unknown shorthand flag: 's' in -dsecret=***"},
      {{"-q=S3CRET=S3CRET"}, "unknown shorthand flag: 'q' in -q=***"},
      {{"-q="}, "unknown shorthand flag: 'q' in -q="},
      {{"--secrett=S3CRET"}, "unknown flag: --secrett"},
      {{"--secrett", "S3CRET"}, "unknown flag: --secrett"},
      {{"-dn"}, "flag needs an argument: 'n' in -dn"},
      // A long flag with one dash lost would be a shorthand with the rest of the name, and the
      // secret after "=", as its value.
      {{"-name=S3CRET"}, "mistyped flag -name=***: did you mean --name?"},
      {{"-name", "S3CRET"}, "mistyped flag -name: did you mean --name?"},
      {{"-other=S3CRET=x"}, "mistyped flag -other=***: did you mean --other?"},
      {{"-count=5"}, "mistyped flag -count=***: did you mean --count?"},
      {{"-dname=S3CRET"}, "mistyped flag -dname=***: did you mean --name?"},
  };
  for (const auto& [args, message] : cases) {
    Command cmd = MakeCommand();
    ParseOutcome out = cmd.Parse(args);
    EXPECT_EQ(out.kind, Kind::Error) << ::testing::PrintToString(args);
    EXPECT_EQ(out.error, message) << ::testing::PrintToString(args);
  }
}

// A comma always separates two fields, so "a," has an empty second one and "," has two empty ones.
// Inside quotes a doubled quote stands for one, and spaces around a field are kept.
TEST(FlagsTest, CsvFields) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a", {"a"}},     {"a,b", {"a", "b"}},          {"a,", {"a", ""}},
      {",", {"", ""}},  {"\"x\"\"y\",z", {"x\"y", "z"}}, {" a , b", {" a ", " b"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SplitCsvFields(in).value(), want) << in;
  // A quote left open, or text right after the closing quote, gives no value at all.
  EXPECT_FALSE(SplitCsvFields("\"open").has_value());
  EXPECT_FALSE(SplitCsvFields("\"a\"b").has_value());
}

TEST(FlagsTest, HelpStopsBeforeConstraintsAndListsSortedFlags) {
  Command cmd = MakeCommand();
  // No call below gives the name, so a Help outcome shows that the required flags were not yet
  // checked.
  cmd.MarkRequired("name");
  EXPECT_EQ(cmd.Parse({"--help"}).kind, Kind::Help);
  EXPECT_EQ(cmd.Parse({"-h"}).kind, Kind::Help);
  // A parse error comes before the help.
  EXPECT_EQ(cmd.Parse({"-h", "--bogus"}).kind, Kind::Error);

  std::string help = cmd.HelpText();
  EXPECT_TRUE(help.starts_with("long text\n\nUsage:\n  tool [flags]\n\nFlags:\n")) << help;
  // MakeCommand adds name first and count third, so this order appears only if the help sorts the
  // flags. "--help" is listed although MakeCommand does not add it.
  std::vector<std::string> order = {"--count", "--dry", "--extra", "--help", "--ids", "--name",
                                    "--other"};
  size_t last = 0;
  for (const auto& name : order) {
    size_t at = help.find(name);
    // Must come before the comparison: npos is the largest size_t, so a missing flag would pass as
    // being further on.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(help.find("a count (default 20)\n"), std::string::npos);
  EXPECT_NE(help.find("dry run (default true)\n"), std::string::npos);
  EXPECT_NE(help.find("  extra\n"), std::string::npos);  // false default is not shown
  EXPECT_NE(help.find("help for tool\n"), std::string::npos);
}

// The rows follow the order of the checks: required, together, at least one, mutually exclusive.
// Defaults do not count as set: count is reported missing despite its 20, and dry, true by
// default, does not satisfy its group. In the last error the group keeps the order it was given,
// [ids dry], while the flags found set are sorted, [dry ids].
TEST(FlagsTest, ConstraintMessagesAndOrder) {
  auto make = [] {
    Command cmd = MakeCommand();
    cmd.MarkRequired("name");
    cmd.MarkRequired("count");
    cmd.RequireTogether({"other", "extra"});
    cmd.RequireOneOf({"ids", "dry"});
    cmd.MutuallyExclusive({"ids", "dry"});
    return cmd;
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "required flag(s) \"count\", \"name\" not set"},
      {{"-n", "a"}, "required flag(s) \"count\" not set"},
      // Required-together comes before at-least-one.
      {{"-n", "a", "-c", "2", "-o", "x"},
       "if any flags in the group [other extra] are set they must all be set; missing [extra]"},
      {{"-n", "a", "-c", "2"}, "at least one of the flags in the group [ids dry] is required"},
      {{"-n", "a", "-c", "2", "--ids", "", "-d"},
       "if any flags in the group [ids dry] are set none of the others can be; [dry ids] were "
       "all set"},
  };
  for (const auto& [args, message] : cases) {
    Command cmd = make();
    ParseOutcome out = cmd.Parse(args);
    EXPECT_EQ(out.kind, Kind::Error) << ::testing::PrintToString(args);
    EXPECT_EQ(out.error, message);
  }
  Command cmd = make();
  // Being given is what counts, not the value: an empty name meets the requirement and an empty
  // ids list satisfies its group.
  EXPECT_EQ(cmd.Parse({"-n", "", "-c", "2", "--ids", ""}).kind, Kind::Run);
}

TEST(FlagsTest, GroupsOfOneKindAreCheckedInSortedOrder) {
  Command cmd("tool", "", "");
  cmd.AddString("zeta", 0, "", "");
  cmd.AddString("beta", 0, "", "");
  cmd.AddString("alpha", 0, "", "");
  cmd.AddString("yank", 0, "", "");
  cmd.RequireTogether({"zeta", "yank"});
  cmd.RequireTogether({"beta", "alpha"});
  // Breaks both groups at once. The one registered second is reported, since "beta" sorts before
  // "zeta", but the names inside it stay in the order given, not alphabetical.
  ParseOutcome out = cmd.Parse({"--zeta", "z", "--beta", "b"});
  EXPECT_EQ(out.error,
            "if any flags in the group [beta alpha] are set they must all be set; missing [alpha]");
}

TEST(FlagsTest, LookupErrors) {
  Command cmd = MakeCommand();
  cmd.Parse({});
  EXPECT_FALSE(cmd.GetString("nope").has_value());
  // Asking for a flag as another kind yields no value, just as an unknown name does.
  EXPECT_FALSE(cmd.GetBool("name").has_value());
  EXPECT_FALSE(cmd.Changed("name"));
  // The empty text equals the default, so Changed must follow whether the flag was given and not
  // compare values.
  cmd.Parse({"--name", ""});
  EXPECT_TRUE(cmd.Changed("name"));
}

TEST(FlagsTest, ParseStartsFromDefaultsEachTime) {
  Command cmd = MakeCommand();
  // Leaves a list entry and a false behind. The second Parse must drop both, though within one
  // Parse a repeated list flag adds up.
  cmd.Parse({"--ids", "a", "-d=false"});
  cmd.Parse({});
  EXPECT_TRUE(cmd.GetStringList("ids").value().empty());
  EXPECT_TRUE(cmd.GetBool("dry").value());
}

TEST(FlagsTest, EnvironmentFallbackCountsAsGivenUnlessTheFlagIs) {
  struct Case {
    std::vector<std::string> args;
    // A pointer, so that an unset variable can be told from an empty one. Both count as not given:
    // with "-o x" and an empty variable, name is reported missing from its group.
    const char* env;  // nullptr: unset
    Kind kind;
    std::string name;
    std::string error;
  } cases[] = {
      {{"-o", "x"}, "from-env", Kind::Run, "from-env", ""},
      {{"-o", "x", "-n", "flag"}, "from-env", Kind::Run, "flag", ""},  // a given flag wins
      {{"-o", "x"}, "", Kind::Error, "", "if any flags in the group [name other] are set they must all be set; missing [name]"},
      {{}, nullptr, Kind::Run, "", ""},
      {{}, "from-env", Kind::Error, "", "if any flags in the group [name other] are set they must all be set; missing [other]"},
  };
  for (const auto& c : cases) {
    Command cmd = MakeCommand();
    cmd.SetEnvironmentFallback("name", "FLAGS_TEST_NAME");
    cmd.RequireTogether({"name", "other"});
    // Every row sets or clears the variable itself, or the value of the row before would carry
    // over.
    if (c.env) setenv("FLAGS_TEST_NAME", c.env, 1);
    else unsetenv("FLAGS_TEST_NAME");
    ParseOutcome outcome = cmd.Parse(c.args);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.error;
    EXPECT_EQ(outcome.error, c.error);
    // The name is compared only after a successful run; rows that expect an error leave it blank.
    if (c.kind == Kind::Run) {
      EXPECT_EQ(cmd.GetString("name").value(), c.name);
    }
  }
  unsetenv("FLAGS_TEST_NAME");
}

}  // namespace
}  // namespace tarnwick::platform::flags
