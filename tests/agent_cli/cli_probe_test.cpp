#include "agent_cli/cli_probe.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent_cli/cli_test_env.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::cli_probe {
namespace {

using cli_test::CliEnv;
namespace fs = std::filesystem;

struct ProbeTest : CliEnv {
  // The download must already exist, because its real size goes into the record and is compared
  // later. Each call truncates the file, so only the last download marked stays verified.
  void mark_verified(const fs::path& download) {
    auto size = fs::file_size(download);
    nlohmann::json j;
    j[download.filename().string()] = {
        {"sha256", std::string(64, 'a')}, {"size", size}, {"verified", true}};
    std::ofstream(verified_downloads_path(), std::ios::trunc) << j.dump();
  }
};

TEST_F(ProbeTest, FindsTheStandinInEveryCandidatePlaceInSearchOrder) {
  // Every place holds the stand-in; removing the winner each time must reveal the next place.
  struct Place {
    fs::path path;
    std::string source;
  };
  const auto downloads = home / ".vorrel" / "downloads" / "vorrel-0.2.151-linux-x86_64";
  // The order of this list is the expected search order. Both places under .vorrel report
  // common_path, while the other folders in the home and the PATH folder report path.
  const std::vector<Place> places = {
      {home / "tools" / "vorrel", "manual"},
      {home / ".vorrel" / "bin" / "vorrel", "common_path"},
      {downloads, "common_path"},
      {home / ".local" / "bin" / "vorrel", "path"},
      {home / ".cargo" / "bin" / "vorrel", "path"},
      {home / ".bun" / "bin" / "vorrel", "path"},
      {path_dir / "vorrel", "path"},
  };
  for (const auto& p : places) {
    if (p.path == downloads)  // a downloaded build is a real file, not a link
      version_script(downloads, "vorrel 0.2.151 (abc1234)");
    else
      link_standin(p.path);
  }
  // This has to follow the loop above, which creates the file whose size is recorded.
  mark_verified(downloads);

  for (const auto& expected : places) {
    // The same manual path is passed on each round. Once its link is removed after the first round
    // it no longer wins, yet it still heads candidates_tried, in its expanded form without the
    // tilde.
    auto probe = resolve_cli(std::string("~/tools/vorrel"));
    ASSERT_TRUE(probe.found) << expected.path;
    EXPECT_EQ(probe.path, expected.path.string());
    EXPECT_EQ(probe.source, expected.source) << expected.path;
    EXPECT_EQ(probe.version, "vorrel 0.2.151 (abc1234)") << expected.path;
    EXPECT_EQ(probe.version_supported, true);
    EXPECT_EQ(probe.candidates_tried.front(), (home / "tools" / "vorrel").string());
    // Removing a link leaves its target alone, so the places still to come keep working.
    fs::remove(expected.path);
  }
}

TEST_F(ProbeTest, NothingFoundListsEveryCandidateAndTheRunnerSaysNotFound) {
  clear_acp_agent_version();  // an earlier handshake in this process records one
  auto probe = resolve_cli(std::string("/nowhere/vorrel"));
  EXPECT_FALSE(probe.found);
  EXPECT_EQ(probe.source, "not_found");
  // The fixed places are listed although nothing is there. The downloads folder adds no entry
  // because it holds no verified build.
  const std::vector<std::string> expected = {
      "/nowhere/vorrel",
      (home / ".vorrel/bin/vorrel").string(),
      (home / ".local/bin/vorrel").string(),
      (home / ".cargo/bin/vorrel").string(),
      (home / ".bun/bin/vorrel").string(),
      "/opt/homebrew/bin/vorrel",
      "/usr/local/bin/vorrel",
      "/usr/bin/vorrel",
  };
  EXPECT_EQ(probe.candidates_tried, expected);
  auto j = to_json(probe);
  // An unknown path or version judgement is present as null, whereas the agent path and the ACP
  // agent version are left out altogether.
  EXPECT_TRUE(j["path"].is_null());
  EXPECT_TRUE(j["versionSupported"].is_null());
  EXPECT_FALSE(j.contains("agentPath"));
  EXPECT_FALSE(j.contains("acpAgentVersion"));
  auto keys = std::vector<std::string>{};
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // These keys are compared in order and are not alphabetical, so to_json has to return a JSON
  // type that keeps insertion order; a plain nlohmann::json would sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"found", "path", "version", "source", "candidatesTried",
                                            "cliAuthPresent", "versionSupported", "minVersion",
                                            "recommendedVersion", "meetsRecommended",
                                            "agentBinarySkew", "acpAgentVersionSkew"}));
  EXPECT_EQ(
      probe_cli_json(std::nullopt),
      (nlohmann::json{
          {"found", false}, {"path", nullptr}, {"source", "not_found"}, {"version", nullptr}}));
}

TEST_F(ProbeTest, DownloadsFolderTakesOnlyVerifiedVorrelBuilds) {
  const auto dir = home / ".vorrel" / "downloads";
  for (const char* name : {"vorrel-0.2.120", "vorrel-0.2.120.part", "vorrel-0.2.120.tmp1",
                           "other-0.2.120", "vorrel-0.2.121"})
    version_script(dir / name, "vorrel 0.2.120");
  // Of the five files, the .part and .tmp1 names and the other- prefix are rejected even before
  // verification matters; vorrel-0.2.121 has a good name but no record.
  mark_verified(dir / "vorrel-0.2.120");  // vorrel-0.2.121 is not verified
  auto list = candidate_list(std::nullopt);
  std::vector<std::string> from_downloads;
  for (const auto& p : list)
    if (p.parent_path() == dir) from_downloads.push_back(p.filename().string());
  EXPECT_EQ(from_downloads, std::vector<std::string>{"vorrel-0.2.120"});

  // A verified build whose size changed afterwards no longer counts.
  cli_test::write_file(dir / "vorrel-0.2.120",
                       "#!/bin/sh\necho 'vorrel 9.9.9 (swapped)'\nexit 0\n");
  EXPECT_FALSE(resolve_cli(std::nullopt).found);
}

TEST_F(ProbeTest, VersionLinesAreJudged) {
  // A line can be shown without being judged: "0.2" is kept as the version, but with only two
  // numbers both judgements stay empty. The text may come from stderr, and exit status 1 does not
  // discard it, but an error message without a version gives none.
  struct Case {
    std::string body;
    std::optional<std::string> version;
    std::optional<bool> supported;  // empty: not known
    std::optional<bool> recommended;
  } cases[] = {
      {"echo 'vorrel 0.2.111'", "vorrel 0.2.111", false, false},
      {"echo 'vorrel 1.0.0'", "vorrel 1.0.0", true, true},
      {"echo '0.2'", "0.2", {}, {}},
      {"echo '  vorrel 0.3.0  '; echo second", "vorrel 0.3.0", true, false},
      {"echo 'vorrel 0.3.0' >&2; exit 1", "vorrel 0.3.0", true, false},
      {"echo 'error: unknown option' >&2; exit 1", std::nullopt, {}, {}},
      {"exit 0", std::nullopt, {}, {}},
      {"printf 'vorrel 0.3.0 \\377\\n'", std::nullopt, {}, {}},  // not UTF-8
  };
  const auto bin = home / ".vorrel" / "bin" / "vorrel";
  for (const auto& c : cases) {
    // Each case rewrites the same path, so this also relies on a changed file being asked again
    // instead of answered from the cache.
    script(bin, c.body);
    auto probe = resolve_cli(std::nullopt);
    ASSERT_TRUE(probe.found) << c.body;  // without a version it is still the fallback
    EXPECT_EQ(probe.version, c.version) << c.body;
    EXPECT_EQ(probe.version_supported, c.supported) << c.body;
    EXPECT_EQ(probe.meets_recommended, c.recommended) << c.body;
  }
}

TEST_F(ProbeTest, TheVersionIsAskedOncePerBinaryUntilTheFileChanges) {
  clear_cli_version_cache();
  const auto bin = home / ".vorrel" / "bin" / "vorrel";
  const auto calls = home / "version-calls";
  // The script appends one line per run, so the number of newlines is the number of times the
  // binary was started.
  auto count = [&] {
    std::ifstream in(calls);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  script(bin, "echo x >> '" + calls.string() + "'; echo 'vorrel 0.3.0'");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(resolve_cli(std::nullopt).version, "vorrel 0.3.0");
  EXPECT_EQ(cached_cli_version(bin), "vorrel 0.3.0");
  // Counted after the cached_cli_version call as well, so three probes and that lookup together
  // account for one run.
  EXPECT_EQ(count(), 1);
  // A replaced binary (an update) is asked again.
  script(bin, "echo x >> '" + calls.string() + "'; echo 'vorrel 0.4.0 (new)'");
  // The new script is longer than the old one, so the file differs in size as well as in content.
  EXPECT_EQ(resolve_cli(std::nullopt).version, "vorrel 0.4.0 (new)");
  EXPECT_EQ(count(), 2);
  clear_cli_version_cache();
}

TEST(VersionLine, OnlyTheFirstLineAsShowableCappedText) {
  // Escape sequences and control characters are dropped, but a tab becomes a space so that words
  // stay apart. The second case passes its length of 15 because building the string from the bare
  // literal would stop at the NUL. In the last one, the two-byte first character plus 254 letters
  // fills the 256 bytes exactly.
  struct Case {
    std::string output, line;
  } cases[] = {
      {"\x1b[1;32mvorrel 1.0.0\x1b[0m\nsecond", "vorrel 1.0.0"},
      {std::string("vorrel\0 1.0.0\a\x7f", 15), "vorrel 1.0.0"},
      {"x\x1b]8;;https://e.test\x1b\\link\x1b]8;;\x07 \xc2\x9bv", "xlink v"},  // OSC, C1
      {"a\tb\r\n", "a b"},
      {"vorrel 0.3.0 \xff", ""},  // not UTF-8
      {std::string(300, '7'), std::string(256, '7')},
      {"\xc3\xa9" + std::string(300, 'e'), "\xc3\xa9" + std::string(254, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output_line(c.output), c.line) << c.output;
  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  // One byte for "v" and two per accent: 127 accents make 255 bytes, and a 128th would need 257,
  // so the cut falls one byte short of the cap.
  auto cut = clean_output_line("v" + accents);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(core::text::is_valid_utf8(cut));
}

TEST_F(ProbeTest, TheVersionShownIsCleanAndBoundedWhateverTheCliPrints) {
  link_standin(home / ".vorrel" / "bin" / "vorrel");
  const auto config = root / "standin.json";
  std::ofstream(config) << nlohmann::json{{"vorrel",
                                           {{"version", "\x1b[1;32mvorrel 0.3.0\x1b[0m" +
                                                            std::string(1, '\0') +
                                                            " \x1b]0;title\x07(abc)\xc2\x9b"}}}}
                               .dump();
  env.set("VORREL_STANDIN_CONFIG", config.string());
  auto probe = resolve_cli(std::nullopt);
  EXPECT_EQ(probe.version, "vorrel 0.3.0 (abc)");
  EXPECT_EQ(probe.version_supported, true);

  // 16 MB on one line: read up to the output cap, answered with the first 256 bytes.
  fs::remove(home / ".vorrel" / "bin" / "vorrel");  // the link, not the stand-in
  // The zero bytes become sevens with no newline among them, so waiting for the end of the first
  // line would mean reading everything.
  script(home / ".vorrel" / "bin" / "vorrel", "head -c 16777216 /dev/zero | tr '\\0' 7");
  probe = resolve_cli(std::nullopt);
  EXPECT_EQ(probe.version, std::string(kVersionLineMaxBytes, '7'));
}

TEST_F(ProbeTest, AHangingVersionRunIsKilledAndTheNextCandidateWins) {
  const auto pid_file = root / "hung.pid";
  // $$ is the shell's pid, and exec turns that same process into the sleep. The recorded pid is
  // therefore the process that hangs, not a parent of it.
  script(home / ".vorrel" / "bin" / "vorrel", "echo $$ > " + pid_file.string() + "\nexec sleep 60");
  version_script(home / ".local" / "bin" / "vorrel", "vorrel 0.2.150");
  // The capture has to exist before the probe, or the warning would be logged unseen.
  logging::Capture capture;
  auto probe = resolve_cli(std::nullopt);
  EXPECT_EQ(probe.path, (home / ".local/bin/vorrel").string());
  EXPECT_EQ(probe.source, "path");
  auto warning = capture.find("cli --version timed out after 3s — killing");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, logging::Level::Warn);
  auto pid = std::stoi(cli_test::read_file(pid_file));
  // Passing over the hung candidate is not enough; its process must be gone by the time the probe
  // returns.
  EXPECT_FALSE(cli_test::process_alive(pid));
}

TEST_F(ProbeTest, ManualPathEqualToBinIsListedOnceAndReportsManual) {
  version_script(home / ".vorrel" / "bin" / "vorrel", "vorrel 0.2.150");
  // The manual path is also one of the fixed places. It is listed once, and the manual source wins
  // over common_path.
  auto probe = resolve_cli((home / ".vorrel/bin/vorrel").string());
  EXPECT_EQ(probe.source, "manual");
  EXPECT_EQ(std::count(probe.candidates_tried.begin(), probe.candidates_tried.end(),
                       (home / ".vorrel/bin/vorrel").string()),
            1);
  // A path of spaces counts as no manual path, so the same binary is now found by the ordinary
  // search.
  auto blank = resolve_cli(std::string("   "));
  EXPECT_EQ(blank.source, "common_path");
}

TEST_F(ProbeTest, AChosenBinaryIsTakenOnlyWhenItAnswersAsTheAgent) {
  // Any program answers `--version`; the set-up screen must not offer `ls` or Python as the agent.
  const auto chosen = root / "tools" / "chosen";
  // The name is matched without regard to case, and an answer on stderr with exit status 1 is
  // accepted. The two exec bodies hand "$@" on so that the real target receives --version. A
  // refusal quotes the line that was answered, or says that there was none.
  struct Case {
    std::string body;
    std::optional<std::string> refusal;
  } cases[] = {
      {"echo 'vorrel 0.2.151 (abc1234)'", std::nullopt},
      {"echo 'vorrel version v1.0.0-beta.2'", std::nullopt},
      {"echo 'Vorrel 0.3.0'", std::nullopt},
      {"echo 'vorrel 0.3.0' >&2; exit 1", std::nullopt},
      {"exec '" + cli_test::standin_cli().string() + "' \"$@\"", std::nullopt},
      {"exec '" + (fs::path(VORREL_SOURCE_DIR) / "tests/peers/vorrel-sdk").string() + "' \"$@\"",
       std::nullopt},
      {"echo 'ls (GNU coreutils) 9.1'",
       chosen.string() + " is not the Vorrel agent: it answered \"ls (GNU coreutils) 9.1\""},
      {"echo 'Python 3.11.2'",
       chosen.string() + " is not the Vorrel agent: it answered \"Python 3.11.2\""},
      {"exit 0", chosen.string() + " is not the Vorrel agent: it gave no answer to --version"},
  };
  for (const auto& c : cases) {
    script(chosen, c.body);
    auto probe = to_json(resolve_cli(chosen.string()));
    EXPECT_EQ(probe["candidatesTried"][0], chosen.string()) << c.body;
    if (c.refusal) {
      // Refused, the file is never the one run: with nothing else installed there is no CLI.
      EXPECT_EQ(probe.value("manualRefusal", ""), *c.refusal) << c.body;
      EXPECT_EQ(probe["source"], "not_found") << c.body;
      EXPECT_EQ(probe["found"], false) << c.body;
      EXPECT_TRUE(probe["path"].is_null()) << c.body << ": " << probe["path"];
    } else {
      EXPECT_EQ(probe["source"], "manual") << c.body;
      EXPECT_EQ(probe["path"], chosen.string()) << c.body;
      EXPECT_FALSE(probe.contains("manualRefusal")) << c.body << ": " << probe["manualRefusal"];
    }
  }
  // Found by the search, a binary is judged as before: the check is for a file the user chose.
  version_script(home / ".vorrel" / "bin" / "vorrel", "0.2.150");
  // The script prints a bare number without the agent's name, and no refusal is reported because
  // no manual path was given.
  EXPECT_FALSE(to_json(resolve_cli(std::nullopt)).contains("manualRefusal"));
}

TEST_F(ProbeTest, AManualPathThatIsNotTheAgentGivesWayToTheInstalledOne) {
  // A path stored before it was checked, or a file later replaced by another program.
  const auto chosen = root / "tools" / "chosen";
  const auto installed = home / ".vorrel" / "bin" / "vorrel";
  version_script(installed, "vorrel 0.2.150");
  struct Case {
    std::string body;
    std::optional<std::string> refusal;
  } cases[] = {
      {"echo 'ls (GNU coreutils) 9.1'",
       chosen.string() + " is not the Vorrel agent: it answered \"ls (GNU coreutils) 9.1\""},
      // It gives no answer: the installed agent, which does, is the one to run.
      {"exit 3", chosen.string() + " is not the Vorrel agent: it gave no answer to --version"},
  };
  // The refusal is reported even though a usable agent was found, so the caller can explain why
  // the chosen file is not the one running. The chosen path also stays first among the candidates
  // tried.
  for (const auto& c : cases) {
    script(chosen, c.body);
    auto probe = resolve_cli(chosen.string());
    EXPECT_EQ(probe.path, installed.string()) << c.body;
    EXPECT_EQ(probe.source, "common_path") << c.body;
    EXPECT_EQ(probe.version, "vorrel 0.2.150") << c.body;
    EXPECT_EQ(probe.version_supported, true) << c.body;
    EXPECT_EQ(probe.manual_refusal, c.refusal) << c.body;
    EXPECT_EQ(probe.candidates_tried.front(), chosen.string()) << c.body;
  }
  // A manual path that is not there (or cannot run) is skipped as before, without a word.
  EXPECT_FALSE(resolve_cli((root / "gone").string()).manual_refusal);
  // The file still holds the last case's script, which was refused while it could run. Without its
  // execute bits it is skipped like a missing file, and no refusal is given.
  fs::permissions(chosen, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_FALSE(resolve_cli(chosen.string()).manual_refusal);
  EXPECT_EQ(resolve_cli(chosen.string()).path, installed.string());
}

TEST_F(ProbeTest, SidecarAndAcpSkew) {
  version_script(home / ".vorrel" / "bin" / "vorrel", "vorrel 1.0.0");
  version_script(home / ".vorrel" / "bin" / "agent", "agent 0.9.0");
  // With no recorded ACP version there is nothing to compare, so acp_agent_version_skew stays
  // false below while the older agent beside the CLI already sets agent_binary_skew.
  clear_acp_agent_version();
  auto probe = resolve_cli(std::nullopt);
  EXPECT_EQ(probe.agent_path, (home / ".vorrel/bin/agent").string());
  EXPECT_EQ(probe.agent_version, "agent 0.9.0");
  EXPECT_TRUE(probe.agent_binary_skew);
  EXPECT_FALSE(probe.acp_agent_version_skew);
  record_acp_agent_version("0.9.9");
  EXPECT_TRUE(resolve_cli(std::nullopt).acp_agent_version_skew);
  // The leading v is ignored in the comparison, so this equals the CLI's 1.0.0 and the skew
  // clears.
  record_acp_agent_version("v1.0.0");
  EXPECT_FALSE(resolve_cli(std::nullopt).acp_agent_version_skew);
  // The record would otherwise remain for whichever test probes next.
  clear_acp_agent_version();
}

TEST(VersionText, TokensAndTriples) {
  struct Case {
    const char* text;
    std::optional<std::string> token;
  } tokens[] = {
      {"vorrel 0.2.115 (abc123)", "0.2.115"},
      {"vorrel version v1.0.0-beta.2", "1.0.0-beta.2"},
      {"vorrel/0.2.115", std::nullopt},
      {"vorrel 0.2.151 (abc)", "0.2.151"},
      {"vorrel\xE2\x80\x83"
       "2.0.1",
       "2.0.1"},  // em space separates
      {"vorrel x.1", std::nullopt},
  };
  // Text is split at whitespace, Unicode spaces included, so "vorrel/0.2.115" is one word that
  // does not start like a version and gives no token. The em space literal is broken in two
  // because the 2 after it would be read as part of the hex escape.
  for (const auto& c : tokens) EXPECT_EQ(first_version_token(c.text), c.token) << c.text;

  // Three numbers are required and a fourth is ignored. Pre-release and build suffixes are
  // dropped, and so are outer spaces and repeated v letters. 18446744073709551616 is 2 to the
  // 64th, one more than an unsigned 64-bit number holds, and is rejected rather than wrapped.
  struct Semver {
    const char* text;
    std::optional<VersionTriple> v;
  } triples[] = {
      {"1.2.3.4", VersionTriple{1, 2, 3}},
      {"0.2", std::nullopt},
      {"0.2.112-rc.1+b5", VersionTriple{0, 2, 112}},
      {" vV1.0.0 ", VersionTriple{1, 0, 0}},
      {"1.2.x", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : triples) EXPECT_EQ(parse_semver(c.text), c.v) << c.text;

  // These two lines fix the boundary: 0.2.112 is the lowest supported version and 0.2.111 falls
  // just below it.
  EXPECT_EQ(cli_version_supported("vorrel 0.2.112"), true);
  EXPECT_EQ(cli_version_supported("vorrel 0.2.111"), false);
  EXPECT_EQ(cli_version_supported("vorrel 0.3.0"), true);
  EXPECT_TRUE(compare_version_numbers("20.1.0", "18.19.2") > 0);
  // Components compare as numbers: 2 is less than 10, although as text "18.2.0" would sort after
  // "18.10.0". A name that is not a number ranks below a real version.
  EXPECT_TRUE(compare_version_numbers("v18.2.0", "v18.10.0") < 0);
  EXPECT_TRUE(compare_version_numbers("system", "1.0") < 0);
}

struct PathTest : CliEnv {};

TEST_F(PathTest, AugmentedPathKeepsOrderDropsRepeatsAndAddsOnlyExistingToolFolders) {
  // The trailing colon makes an empty entry, which must not survive into the result. /usr/bin
  // keeps its place at the front and is not added again later.
  env.set("PATH", "/usr/bin:/custom/bin:");
  fs::create_directories(home / "miniconda3" / "bin");
  env.set("CONDA_PREFIX", (home / "miniconda3").string());
  fs::create_directories(home / ".volta" / "bin");
  auto path = augmented_path();
  ASSERT_TRUE(path);
  const std::string h = home.string();
  EXPECT_EQ(*path, "/usr/bin:/custom/bin:" + h + "/.vorrel/bin:" + h + "/.local/bin:" + h +
                       "/.cargo/bin:" + h + "/.bun/bin:/opt/homebrew/bin:/usr/local/bin:/bin:" + h +
                       "/miniconda3/bin:" + h + "/.volta/bin");
  // One byte that is not UTF-8 discards the whole inherited PATH, including the valid /b, and the
  // result starts with the added folders.
  env.set("PATH", "/a\xff:/b");
  EXPECT_TRUE(augmented_path()->starts_with(h + "/.vorrel/bin:"));
}

TEST_F(PathTest, NvmAliasesAndVersionScan) {
  const auto nvm = home / ".nvm";
  const auto node = nvm / "versions" / "node";
  for (const char* v : {"v16.20.2", "v18.19.0", "v18.20.4", "v20.1.0", "v20.11.0"})
    fs::create_directories(node / v / "bin");
  EXPECT_EQ(node_bins(home),
            std::vector<fs::path>{node / "v20.11.0" / "bin"});  // no alias: greatest

  // A partial version picks the greatest installed match, here v18.20.4 over v18.19.0, and the
  // newline in the alias file is ignored.
  cli_test::write_file(nvm / "alias" / "default", "18\n", 0644);
  EXPECT_EQ(node_bins(home), std::vector<fs::path>{node / "v18.20.4" / "bin"});

  // The alias is followed through a second file: default names lts/iron, which names v20.1.0. That
  // full version is taken exactly, although v20.11.0 is newer.
  cli_test::write_file(nvm / "alias" / "default", "lts/iron", 0644);
  cli_test::write_file(nvm / "alias" / "lts" / "iron", "v20.1.0", 0644);
  EXPECT_EQ(node_bins(home), std::vector<fs::path>{node / "v20.1.0" / "bin"});

  cli_test::write_file(nvm / "alias" / "default", "default", 0644);  // names itself: not followed
  EXPECT_EQ(resolve_nvm_alias(nvm, "default", 0), std::nullopt);
  EXPECT_EQ(best_version_dir(node, "18"), node / "v18.20.4" / "bin");
  EXPECT_EQ(best_version_dir(node, "1"),
            std::nullopt);  // "1" is not a prefix of "18.x" by components
}

}  // namespace
}  // namespace vorrel::cli_probe
