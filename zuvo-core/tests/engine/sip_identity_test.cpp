#include <gtest/gtest.h>

#include "zuvo/core/engine/sip_identity.hpp"

using zuvo::core::parse_sip_identity;

TEST(SipIdentity, SplitsNameAndUri) {
  struct Case {
    const char* text;
    const char* name;
    const char* uri;
  };
  const Case cases[] = {
      {"\"Alice Smith\" <sip:alice@example.com>", "Alice Smith", "sip:alice@example.com"},
      {"  Bob   <sip:bob@example.com>;tag=abc", "Bob", "sip:bob@example.com"},
      {"<sip:carol@example.com>", "", "sip:carol@example.com"},
      {"sip:dave@example.com", "", "sip:dave@example.com"},
      {"  \" spaced \" <sip:e@x>  ", " spaced ", "sip:e@x"},
      {"\"unclosed <sip:f@x>", "", "sip:f@x"},
      {"\"a <b> c\" <sip:g@x>", "a <b> c", "b"},
      {"Name <sip:h@x", "Name", "Name <sip:h@x"},
      {"", "", ""},
      {"   ", "", ""},
      {"\"J\u00f6rg\" <sip:j@x>", "J\u00f6rg", "sip:j@x"},
  };
  for (const auto& c : cases) {
    const auto id = parse_sip_identity(c.text);
    EXPECT_EQ(id.name, c.name) << c.text;
    EXPECT_EQ(id.uri, c.uri) << c.text;
  }
}
