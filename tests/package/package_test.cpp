// What a user gets from "cmake --install" and from the Debian package: the
// engine runs from anywhere (the network is inside the binary), the licence and
// the README travel with it, and the package carries the metadata apt needs.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;


struct Result {
  int status = -1;
  std::string output;  // standard output and error together
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result run(const std::string& command) {
  Result r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool have_program(const std::string& name) {
  return run("command -v " + quoted(name)).status == 0;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-package-XXXXXX").string();
    if (mkdtemp(&pattern[0])) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  fs::path path;
};

// "Nodes searched" of a bench run of `engine`, started in directory `cwd`; -1
// when the run failed (the output then goes into the failure message).
long long bench_nodes(const fs::path& engine, const fs::path& cwd, std::string& output) {
  Result r = run("cd " + quoted(cwd.string()) + " && exec " + quoted(engine.string()) +
                 " bench 16 1 6 default depth classical");
  output = r.output;
  std::smatch m;
  if (r.status != 0 || !std::regex_search(r.output, m, std::regex("\nNodes searched  : ([0-9]+)\n")))
    return -1;
  return std::stoll(m[1]);
}

// The build tree's own engine: what every installed copy must match.
long long reference_nodes() {
  static long long nodes = [] {
    std::string out;
    return bench_nodes(VELMORA_ENGINE, VELMORA_BINARY_DIR, out);
  }();
  return nodes;
}

bool is_executable(const fs::path& p) {
  struct stat sb;
  return stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && (sb.st_mode & S_IXUSR);
}

}  // namespace

TEST(Install, PrefixHoldsEngineAndDocumentsAndRunsFromAnotherDirectory) {
  TempDir prefix, elsewhere;
  ASSERT_FALSE(prefix.path.empty());
  ASSERT_FALSE(elsewhere.path.empty());

  Result inst = run(quoted(VELMORA_CMAKE_COMMAND) + " --install " + quoted(VELMORA_BINARY_DIR) +
                    " --prefix " + quoted(prefix.path.string()));
  ASSERT_EQ(inst.status, 0) << inst.output;

  const fs::path engine = prefix.path / "bin" / "velmora";
  const fs::path doc = prefix.path / "share" / "doc" / "velmora";
  EXPECT_TRUE(is_executable(engine)) << engine;
  for (const char* name : {"README.md", "LICENSE"})
    EXPECT_EQ(read_file(doc / name), read_file(fs::path(VELMORA_SOURCE_DIR) / name)) << name;
  EXPECT_NE(read_file(doc / "LICENSE").find("GNU GENERAL PUBLIC LICENSE\n                       Version 3"),
            std::string::npos);

  // Nothing beside the program and nothing in the working directory: the run
  // must still find everything it needs, and search exactly like the build's copy.
  std::string out;
  const long long nodes = bench_nodes(engine, elsewhere.path, out);
  ASSERT_GT(nodes, 0) << out;
  EXPECT_EQ(nodes, reference_nodes());
}

TEST(Package, DebianPackageHoldsEngineAndMetadata) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
    if (!have_program(tool)) GTEST_SKIP() << tool << " is missing (Debian package dpkg-dev)";

  TempDir out;
  ASSERT_FALSE(out.path.empty());
  Result pack = run("cd " + quoted(VELMORA_BINARY_DIR) + " && " + quoted(VELMORA_CPACK_COMMAND) +
                    " -G DEB -B " + quoted(out.path.string()));
  ASSERT_EQ(pack.status, 0) << pack.output;

  fs::path deb;
  for (const auto& e : fs::directory_iterator(out.path))
    if (std::regex_match(e.path().filename().string(), std::regex("velmora_.+_.+\\.deb"))) deb = e.path();
  ASSERT_FALSE(deb.empty()) << pack.output;

  // The file list: the program where Debian's chess engines keep theirs, with the documents.
  Result contents = run("dpkg-deb --contents " + quoted(deb.string()));
  ASSERT_EQ(contents.status, 0) << contents.output;
  EXPECT_TRUE(std::regex_search(contents.output, std::regex("\n-rwxr-xr-x [^\n]* \\./usr/bin/velmora\n")))
      << contents.output;
  for (const char* doc : {"./usr/share/doc/velmora/LICENSE", "./usr/share/doc/velmora/README.md"})
    EXPECT_NE(contents.output.find(doc), std::string::npos) << doc << "\n" << contents.output;

  // The control fields, as "dpkg-deb --info" shows them.
  Result info = run("dpkg-deb --info " + quoted(deb.string()));
  ASSERT_EQ(info.status, 0) << info.output;
  std::map<std::string, std::string> field;
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex(" ([A-Za-z-]+): (.*)"))) field[m[1]] = m[2];
  }
  const std::string arch = run("dpkg --print-architecture").output;
  const struct {
    const char* name;
    std::string pattern;
  } expected[] = {
      {"Package", "velmora"},
      {"Version", "0~[0-9]{8}"},
      {"Architecture", arch.substr(0, arch.find('\n'))},
      {"Section", "games"},
      {"Priority", "optional"},
      {"Provides", "chess-engine"},
      {"Maintainer", ".+"},
      {"Description", "UCI chess engine"},
      // Read off the linked libraries, not written by hand.
      {"Depends", ".*libc6 \\(>= [0-9.]+\\).*libstdc\\+\\+6 \\(>= [0-9.]+\\).*"},
  };
  for (const auto& f : expected)
    EXPECT_TRUE(field.count(f.name) && std::regex_match(field[f.name], std::regex(f.pattern)))
        << f.name << ": \"" << field[f.name] << "\" does not match " << f.pattern << "\n" << info.output;
  EXPECT_NE(info.output.find("\n  Velmora is a chess engine"), std::string::npos) << info.output;

  // The packaged (stripped) program still runs and searches like the build's.
  const fs::path root = out.path / "root";
  Result unpack = run("dpkg-deb -x " + quoted(deb.string()) + " " + quoted(root.string()));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  std::string benchOut;
  EXPECT_EQ(bench_nodes(root / "usr" / "bin" / "velmora", out.path, benchOut), reference_nodes()) << benchOut;

  // apt takes it: its dependencies are satisfiable on this system (a dry run).
  if (have_program("apt-get")) {
    Result apt = run("apt-get install --simulate " + quoted(deb.string()));
    EXPECT_EQ(apt.status, 0) << apt.output;
    EXPECT_TRUE(std::regex_search(apt.output, std::regex("\nInst velmora "))) << apt.output;
  }
}
