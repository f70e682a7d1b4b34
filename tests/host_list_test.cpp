// Server lists of orvik_query, as text: every accepted form, and every way a
// list can be malformed, with the words that name the bad entry.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostList.h"

namespace {

// Entries as "host|port" texts, joined by spaces.
std::string Show(const std::vector<HostEntry> &entries) {
  // Each entry becomes host, a bar, then the port in decimal, so {a, 9000} and {b, 1} show as
  // "a|9000 b|1", and an entry whose host is empty shows as "|9000".
  std::string s;
  // The space is put before every entry but the first by testing whether anything has been written
  // yet.
  for (const HostEntry &e : entries) s += (s.empty() ? "" : " ") + e.sHost + "|" + std::to_string(e.nPort);
  return s;
}

// All cases are parsed with a default port of 9000, which an entry without ":port" takes. The
// stored host loses its brackets, and spaces and tabs around entries are dropped. Leading zeros
// still make a port ("h:00080" gives 80). A bare IPv6 address keeps all its colons as the host, so
// "2001:db8::5" takes the default port.
TEST(HostList, AcceptedFormsAndTheirPorts) {
  const struct {
    const char *list;
    const char *entries;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1|9000"},
      {"127.0.0.1:5000", "127.0.0.1|5000"},
      {"localhost", "localhost|9000"},
      {"search-1.example:65535", "search-1.example|65535"},
      {"db:0", "db|0"},
      {"::1", "::1|9000"},
      {"::", "::|9000"},
      {"[::1]", "::1|9000"},
      {"[::1]:5001", "::1|5001"},
      {"[fe80::1%eth0]:7", "fe80::1%eth0|7"},
      {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1|80"},
      {"2001:db8::5", "2001:db8::5|9000"},
      {"a,b:1,[::1]:2,127.0.0.1", "a|9000 b|1 ::1|2 127.0.0.1|9000"},
      {" a , b:1\t,\t[::1] ", "a|9000 b|1 ::1|9000"},
      {"h:00080", "h|80"},
      {"", "|9000"},  // a lone empty host: one entry that will not resolve
  };
  for (const auto &c : cases) {
    std::vector<HostEntry> entries;
    std::string error;
    // The error text is streamed only to explain a failed expectation; a success is expected to
    // leave nothing of interest in it.
    EXPECT_TRUE(ParseHostList(c.list, 9000, &entries, &error)) << c.list << ": " << error;
    EXPECT_EQ(c.entries, Show(entries)) << c.list;
  }
}

// Each expected error names the entry by its position counted from 1, with its text as written. So
// in "a,,b" the empty middle entry is entry 2, and a trailing comma in "a,b," makes an empty entry
// 3.
TEST(HostList, MalformedListsNameTheBadEntry) {
  const struct {
    const char *list;
    const char *error;
  } cases[] = {
      {",", "entry 1 \"\": empty entry"},
      {"a,,b", "entry 2 \"\": empty entry"},
      {"a,b,", "entry 3 \"\": empty entry"},
      {"a, ,b", "entry 2 \"\": empty entry"},
      {"a:", "entry 1 \"a:\": port is not a number from 0 to 65535"},
      {"a,b:65536", "entry 2 \"b:65536\": port is not a number from 0 to 65535"},
      {"a:123456", "entry 1 \"a:123456\": port is not a number from 0 to 65535"},
      {"a:-1", "entry 1 \"a:-1\": port is not a number from 0 to 65535"},
      {"a:+80", "entry 1 \"a:+80\": port is not a number from 0 to 65535"},
      {"a:8o", "entry 1 \"a:8o\": port is not a number from 0 to 65535"},
      {"a: 80", "entry 1 \"a: 80\": port is not a number from 0 to 65535"},
      {"[::1]:", "entry 1 \"[::1]:\": port is not a number from 0 to 65535"},
      {"[::1]:99999", "entry 1 \"[::1]:99999\": port is not a number from 0 to 65535"},
      {"[::1", "entry 1 \"[::1\": unclosed bracket"},
      {"a,[::1:80", "entry 2 \"[::1:80\": unclosed bracket"},
      {"[::1]80", "entry 1 \"[::1]80\": only \":port\" may follow \"]\""},
      {"[]", "entry 1 \"[]\": brackets must hold an IPv6 address"},
      {"[localhost]:80", "entry 1 \"[localhost]:80\": brackets must hold an IPv6 address"},
      {"[127.0.0.1]", "entry 1 \"[127.0.0.1]\": brackets must hold an IPv6 address"},
      {"[fe80::1%]", "entry 1 \"[fe80::1%]\": brackets must hold an IPv6 address"},
      {"::1]", "entry 1 \"::1]\": stray bracket"},
      {"a]b", "entry 1 \"a]b\": stray bracket"},
      {":80", "entry 1 \":80\": no host before the port"},
      {"host:1:2", "entry 1 \"host:1:2\": not an IPv6 address (give a port as [address]:port)"},
  };
  for (const auto &c : cases) {
    // The vector starts with one entry, so that the check below proves a failed parse empties it
    // rather than leaving stale or partial entries behind.
    std::vector<HostEntry> entries{HostEntry()};
    std::string error;
    // The default port of 9000 matters to none of these cases; each one fails on its own text.
    EXPECT_FALSE(ParseHostList(c.list, 9000, &entries, &error)) << c.list;
    EXPECT_EQ(c.error, error) << c.list;
    EXPECT_TRUE(entries.empty()) << c.list;
  }
}

// h0 to h63 make exactly 64 entries, which must all parse, in order; appending h64 makes the 65th.
TEST(HostList, AtMostSixtyFourEntries) {
  std::string list = "h0";
  for (int i = 1; i < 64; ++i) list += ",h" + std::to_string(i);
  std::vector<HostEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseHostList(list.c_str(), 1, &entries, &error)) << error;
  ASSERT_EQ(64u, entries.size());
  EXPECT_EQ("h63", entries[63].sHost);
  list += ",h64";
  // The vector still holds the 64 entries of the previous parse; only the error text is checked
  // here.
  EXPECT_FALSE(ParseHostList(list.c_str(), 1, &entries, &error));
  EXPECT_EQ("more than 64 entries", error);
  // A 65th entry that is empty is still one too many.
  EXPECT_FALSE(ParseHostList((list.substr(0, list.rfind(',')) + ",").c_str(), 1, &entries, &error));
  // The count is what is reported, not "empty entry" for entry 65, so the limit is checked before
  // that entry's own form.
  EXPECT_EQ("more than 64 entries", error);
}

// Name joins host and port with a colon and puts brackets round an IPv6 host, so the port stays
// readable; port 0 is printed as it is.
TEST(HostList, EntryNamesBracketIPv6) {
  HostEntry e;
  e.sHost = "::1";
  e.nPort = 5;
  EXPECT_EQ("[::1]:5", e.Name());
  e.sHost = "127.0.0.1";
  EXPECT_EQ("127.0.0.1:5", e.Name());
  e.sHost = "localhost";
  e.nPort = 0;
  EXPECT_EQ("localhost:0", e.Name());
}

}  // namespace
