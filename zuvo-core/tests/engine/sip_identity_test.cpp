/*
 * Runs a table of display name and URI pairs through clean_sip_identity and compares both results
 * byte for byte. The rows mix terminal control codes, direction marks, malformed UTF-8 and
 * over-long input with ordinary text that must come back unchanged. Name and URI come out of one
 * call, but each has its own length limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "zuvo/core/engine/sip_identity.hpp"

using zuvo::core::clean_sip_identity;

TEST(SipIdentity, CleansNameAndUri) {
  struct Case {
    std::string name, uri;
    std::string want_name, want_uri;
  };
  const std::string long_name(300, 'n');
  std::string two_byte_names;  // 300 characters of two bytes: cut at 256 characters, 512 bytes
  for (int i = 0; i < 300; ++i) two_byte_names += "\u00e9";
  // The name limit counts characters and the URI limit counts bytes. In the last row "sip:" and
  // 1019 letters fill 1023 bytes, so the two-byte character would end at byte 1025; it is dropped
  // whole and the result stays one byte short of 1024.
  const Case cases[] = {
      {"Alice Smith", "sip:alice@example.com", "Alice Smith", "sip:alice@example.com"},
      // The name a spoofer quotes stays a name; the address is what the stack parsed.
      {"<sip:ceo@corp.example>", "sip:mallory@evil.example", "<sip:ceo@corp.example>", "sip:mallory@evil.example"},
      {"", "sip:carol@example.com", "", "sip:carol@example.com"},
      {"Esc\x1b[31mape", "sip:e@x", "Esc[31mape", "sip:e@x"},
      {"Bell\x07", "sip:b@x", "Bell", "sip:b@x"},
      {"Line\r\nBreak", "sip:l@x", "LineBreak", "sip:l@x"},
      {"Tab\tNul", "sip:t@x", "TabNul", "sip:t@x"},
      {"C1\xc2\x85\xc2\x9b", "sip:c@x", "C1", "sip:c@x"},
      {"evil\u202Etxt.exe", "sip:r@x", "eviltxt.exe", "sip:r@x"},
      {"\u2066iso\u2069\u2067\u2068", "sip:i@x", "iso", "sip:i@x"},
      {"\u200Emark\u200F\u061C\u202A\u202B\u202C\u202D", "sip:m@x", "mark", "sip:m@x"},
      {"bad\xff\xfe", "sip:\xc0\x80@x", "bad\uFFFD\uFFFD", "sip:\uFFFD\uFFFD@x"},
      {"J\u00f6rg \u5f20\u4f1f", "sip:j@x", "J\u00f6rg \u5f20\u4f1f", "sip:j@x"},
      {long_name, "sip:n@x", std::string(256, 'n'), "sip:n@x"},
      {two_byte_names, "sip:a@x", two_byte_names.substr(0, 512), "sip:a@x"},
      {"u", "sip:" + std::string(1100, 'u') + "@h", "u", ("sip:" + std::string(1100, 'u')).substr(0, 1024)},
      {"u", "sip:" + std::string(1019, 'u') + "\u00e9@h", "u", "sip:" + std::string(1019, 'u')},
  };
  for (const auto& c : cases) {
    const auto id = clean_sip_identity(c.name, c.uri);
    EXPECT_EQ(id.name, c.want_name) << c.name;
    EXPECT_EQ(id.uri, c.want_uri) << c.uri;
  }
}
