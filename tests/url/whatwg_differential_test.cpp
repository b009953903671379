// Our URL parser against an independent one: node's built-in WHATWG `URL`.
// Some 1200 URLs are put together from pieces that exercise every rule
// (schemes, slashes, credentials, hosts in all their forms, ports, dot
// segments, percent-encoding, backslashes, stray tabs and spaces), and
// several thousand more from international domain names built out of
// labels of every kind the domain rules treat apart (mapped, deviation,
// right-to-left, joiners, combining marks, symbols, "xn--" labels, hyphens,
// full stops other than "."); each is parsed by both, and every part must
// agree, failures included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"
#include "url/url.hpp"

namespace {

namespace j = launcher_core::json;
using launcher_core::url::Url;

using namespace std::string_literals;

constexpr std::size_t kGeneratedUrls = 12000;

// clang-format off
const std::vector<std::string> kSchemes = {
    "https", "http", "HTTPS", "hTtP", "ws", "wss", "ftp", "file", "foo", "mailto", "web+demo", "a.b-c"};
const std::vector<std::string> kSeparators = {"://", ":", ":/", ":///", ":\\\\", ":/\\", "://\\", ":\\/", ":////"};
const std::vector<std::string> kUserinfo = {
    "", "", "", "user@", "user:pass@", "u s:p@ss@", ":@", "@", "a%40b:c@", "us:er:x@", "\xC3\xA4:\xC3\xB6@"};
const std::vector<std::string> kHosts = {
    // names and IPv4 in every number form
    "example.com", "EXAMPLE.Com", "releases.example.com", "127.0.0.1", "0x7f.1", "0177.1", "017700000001",
    "2130706433", "4294967295", "4294967296", "1.2.3.4.5", "1.2.3.", "1.2.3.4.", "0x", "0xffffffff", "1.0x100",
    "256.1.1.1", "1.1.1.256", "09.1", "foo.09", "foo.0x", "foo.0xg", "1.2.3.08", "a.1", "a.1.",
    // IPv6
    "[::1]", "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]", "[1::]", "[:1]", "[1:2::3:4:0:0]", "[0:0:0:0:0:0:0:0]",
    "[1:0:0:2:0:0:0:3]", "[::1.2.3.4.5]", "[1::1.2.3.4]", "[fe80::1%25eth0]", "[::1",
    // international names, percent-encoding and forbidden code points
    "xn--bcher-kva.de", "XN--BCHER-KVA.DE", "b\xC3\xBC" "cher.de", "\xEF\xBC\xA5\xEF\xBC\xB8.com",
    "a\xE3\x80\x82" "b", "%41.com", "a%2Eb", "ex%00ample", "a b", "a<b", "a^b", "a|b", "a%25b", "exa_mple.com",
    "a..b", ".a", "a.", "..", "xn--", "xn--a", "x*y.com", "a$b", "%ff", "%C3%A4.de", "localhost", "LOCALHOST", "",
    "h:", "ex_\xC3\xA4mple.com", "\xE2\x80\x8D.com", "\xD7\x90.com", "\xD7\x90" "1.com", "xn--zca.com",
    "\xC3\x9F.de", "\xCF\x82.gr", "\xE2\x84\xAB.com", "\xC3\xA4\xE2\x80\x8C.com",
    "b\xC3\xBC\0cher.de"s, "a\0.b\xC3\xBC"s, "b\xC3\xBC%00cher.de", "a\x10\xC3\xA4.de", "\xC3\xA4\x7F.de",
    "\xEF\xBC\x8F.de", "\xC3\xA4%2Fb.de"};
const std::vector<std::string> kPorts = {
    "", "", "", ":", ":80", ":443", ":0080", ":21", ":65535", ":65536", ":8a", ":0", ":99999999999"};
const std::vector<std::string> kPaths = {
    "", "/", "/a/b", "/a/./b", "/a/../b", "/../../x", "/a/%2e%2E/b", "/a/.%2e", "/a/%2e./c", "\\a\\b", "/a b",
    "/\xC3\xA4", "/{}^`|", "/C:/x", "/C|/x", "/c|", "//x", "/a/..", "/a/.", "/%2e", "/live/../beta/", "/a%2fb",
    "/\"<>", "/a\tb", "/a\nb"};
const std::vector<std::string> kQueries = {"", "", "?", "?q=1", "?a b'\"<>", "?\xC3\xA4", "?#", "?a?b"};
const std::vector<std::string> kFragments = {"", "", "#", "#f", "#a b`<>\"", "#\xC3\xA4", "#a#b"};
const std::vector<std::string> kDecorations = {"", "", "", "", " ", "\t", "\n", "\x01", " \x7f"};
// clang-format on

// Pieces of international labels. Characters assigned in Unicode 15.0 or
// earlier only: ICU and node may carry different Unicode versions, and a
// character one of them does not know yet says nothing about either parser.
const std::vector<std::string> kLabelPieces = {
    // ASCII, upper case, hyphens in every place, and "xn--" labels good and bad
    "a", "ex", "Bc", "x1", "9", "-", "--", "ab-cd", "_", "*", "xn--", "XN--", "xn--bcher-kva", "xn--ls8h", "xn--zca",
    "xn--a", "xn--abc-", "xn--fa-hia", "xn--4gbrim", "xn--n3h", "xn--ab-cd", "xn--mnchen-3ya",
    // letters that stay, that map (upper case, compatibility forms) and the deviation characters
    "ä", "É", "ß", "ſ", "ﬀ", "Ⅷ", "①", "ǅ", "İ", "ı", "ς", "Σ", "α", "д", "Я", "中", "日本", "한", "ア", "ｱ", "Ａ",
    "ｅｘ",
    // right-to-left text and the digits its rules care about
    "א", "שלום", "ا", "عربي", "٣", "۳", "ּ", "א-",
    // combining marks, a virama, the joiners
    "́", "क", "्", "ि", "‍", "‌",
    // symbols and emoji, which the domain rules of the URL Standard accept
    "☃", "💩", "😀", "♥", "™", "©",
    // what maps to nothing, to a full stop, to a space, or is refused
    "­", "​", "．", "。", "｡", "�", "", "", " ", " ", "%C3%A4", "%41"};

// One international host: one to three labels of one to three pieces,
// joined by "." or an ideographic full stop, sometimes with a trailing dot.
std::string generated_host(std::mt19937& random) {
  std::string host;
  const std::size_t labels = 1 + random() % 3;
  for (std::size_t l = 0; l < labels; ++l) {
    if (l > 0) host += random() % 8 == 0 ? "。" : ".";
    const std::size_t pieces = 1 + random() % 3;
    for (std::size_t p = 0; p < pieces; ++p) host += kLabelPieces[random() % kLabelPieces.size()];
  }
  if (random() % 10 == 0) host += ".";
  return host;
}

// Every host with each scheme kind, then random combinations of all parts
// from a fixed seed, so a failure can be replayed; then the international
// hosts, each with a scheme of the special kind.
std::vector<std::string> generated_inputs() {
  std::set<std::string> unique;
  for (const auto& host : kHosts) {
    for (const char* prefix : {"https://", "http://", "foo://", "file://", "wss://"}) {
      unique.insert(prefix + host + "/p");
    }
  }
  std::mt19937 random(20240611);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  while (unique.size() < 1200) {
    const std::string decoration = pick(kDecorations);
    unique.insert(decoration + pick(kSchemes) + pick(kSeparators) + pick(kUserinfo) + pick(kHosts) + pick(kPorts) +
                  pick(kPaths) + pick(kQueries) + pick(kFragments) + decoration);
  }
  for (const char* extra :
       {"", "https", "https:", "//h/", "1a://h/", "a", "mailto:x", "foo:/.//p", "foo: a ?b", "data:,x",
        "javascript:alert(1)", "sc:\\../", "sc::a@example.net", "non-special://[1:2:0:0:5:0:0:0]/"}) {
    unique.insert(extra);
  }
  std::mt19937 hosts(20261214);
  const char* special[] = {"https://", "http://", "wss://", "ftp://", "file://"};
  while (unique.size() < kGeneratedUrls) unique.insert(special[hosts() % 5] + generated_host(hosts) + "/p");
  return {unique.begin(), unique.end()};
}

// The same nine parts that the oracle prints, or nothing for no URL.
std::optional<std::vector<std::string>> our_parts(const std::string& input) {
  auto url = Url::parse(input);
  if (!url) return std::nullopt;
  auto prefixed = [](char mark, const std::optional<std::string>& part) {
    return part && !part->empty() ? mark + *part : std::string();
  };
  return std::vector<std::string>{url->href(),
                                  std::string(url->scheme()) + ":",
                                  std::string(url->username()),
                                  std::string(url->password()),
                                  std::string(url->hostname()),
                                  url->port() ? std::to_string(*url->port()) : "",
                                  url->pathname(),
                                  prefixed('?', url->query()),
                                  prefixed('#', url->fragment())};
}

std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / "node";
    std::error_code ec;
    if (!candidate.parent_path().empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

std::string shown(const std::optional<std::vector<std::string>>& parts) {
  if (!parts) return "(no URL)";
  std::string out;
  for (const auto& p : *parts) out += "[" + p + "] ";
  return out;
}

using OracleParts = std::vector<std::optional<std::vector<std::string>>>;

// What node makes of each input, in input order.
OracleParts ask_node(const std::string& node, const std::vector<std::string>& inputs) {
  tamctl_test::TempDir dir;
  {
    std::ofstream out(dir / "inputs.json", std::ios::binary);
    out << j::to_text(inputs);
  }
  const std::string printed = tamctl_test::run_for_output({node, TAMCTL_URL_ORACLE, dir / "inputs.json"});
  auto parts = j::from_text<OracleParts>(printed);
  EXPECT_TRUE(parts) << parts.error().display();
  return parts ? *parts : OracleParts{};
}

constexpr const char* kNoNode =
    "node is not installed (scripts/bootstrap installs nodejs): the WHATWG oracle is absent";

// Node's URL leaves out two rules of the Standard's domain-to-ASCII that
// we keep: CheckBidi, and the refusal of an "xn--" label that is no
// Punycode or decodes to ASCII alone. A host node takes and we refuse is
// accepted as a difference only when an independent judge (Python's
// Punycode codec and Unicode database, uts46_rules.py) finds that one of
// those rules refuses it. What each judged host broke, in input order.
std::vector<std::optional<std::string>> ask_rules(const std::vector<std::string>& hosts) {
  tamctl_test::TempDir dir;
  {
    std::ofstream out(dir / "hosts.json", std::ios::binary);
    out << j::to_text(hosts);
  }
  const std::string printed = tamctl_test::run_for_output({"/usr/bin/python3", TAMCTL_URL_RULES, dir / "hosts.json"});
  auto rules = j::from_text<std::vector<std::optional<std::string>>>(printed);
  EXPECT_TRUE(rules) << rules.error().display();
  return rules ? *rules : std::vector<std::optional<std::string>>{};
}

TEST(UrlWhatwgDifferential, AgreesWithNodeOnGeneratedUrls) {
  const auto node = find_node();
  if (!node) GTEST_SKIP() << kNoNode;

  const auto inputs = generated_inputs();
  ASSERT_EQ(inputs.size(), kGeneratedUrls);
  const auto theirs = ask_node(*node, inputs);
  ASSERT_EQ(theirs.size(), inputs.size());

  std::size_t parsed = 0;
  std::size_t agreed = 0;
  std::vector<std::string> refused_inputs;
  std::vector<std::string> refused_hosts;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = our_parts(inputs[i]);
    if (theirs[i]) ++parsed;
    if (shown(ours) == shown(theirs[i])) {
      ++agreed;
    } else if (!ours) {
      refused_inputs.push_back(inputs[i]);
      refused_hosts.push_back((*theirs[i])[4]);
    } else {
      ADD_FAILURE() << "input: " << j::to_text(inputs[i]) << "\n  ours:   " << shown(ours)
                    << "\n  node's: " << shown(theirs[i]);
    }
  }
  std::map<std::string, std::size_t> by_rule;
  if (!refused_hosts.empty()) {
    const auto rules = ask_rules(refused_hosts);
    ASSERT_EQ(rules.size(), refused_hosts.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i]) {
        ++by_rule[*rules[i]];
      } else {
        ADD_FAILURE() << "input: " << j::to_text(refused_inputs[i])
                      << "\n  ours:   (no URL)\n  node's host: " << refused_hosts[i]
                      << " (no rule of the Standard refuses it)";
      }
    }
  }
  std::printf(
      "agreed with node on %zu of %zu URLs; %zu more refused by the Standard's CheckBidi and %zu by its "
      "Punycode label rule, which node leaves out (%zu parsed by node)\n",
      agreed, inputs.size(), by_rule["bidi"], by_rule["punycode"], parsed);
  // The table is only worth something if both outcomes are well represented.
  EXPECT_GT(parsed, inputs.size() / 4);
  EXPECT_LT(parsed, inputs.size() * 9 / 10);
}

}  // namespace
