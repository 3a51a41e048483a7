// The Java server end to end on the stand-in runtime, its bundle, and availability.
#include "core/commands.hpp"
#include "integration/language/language_fixture.hpp"
#include "services/language/toolchains/java.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <future>

namespace vorla::test {
namespace {

using Id = lang::LanguageServerId;
namespace fs = std::filesystem;

// Writes a gzip-compressed tar (restricted pax format) in which each listed path is a regular file
// of mode 0644 holding the single byte "x", creating the archive's folder first. The tests only
// rely on which paths the bundle has, such as the launcher jar and the config folder.
void write_bundle(const fs::path& out, const std::vector<std::string>& files) {
  fs::create_directories(out.parent_path());
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& f : files) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 1);
    archive_write_header(a, e);
    archive_write_data(a, "x", 1);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class JavaFixture : public LanguageFixture {
 protected:
  // The bundle's place under the resource folder, and the folder the tests expect it to be
  // unpacked to under the data folder.
  fs::path archive() { return dir / "res" / "resources" / "jdt-language-server.tar.gz"; }
  fs::path cache() { return dir / "data" / "language" / "servers" / "jdt-language-server-1.53.0"; }
  // A runtime that reports another version.
  std::string old_jdk() {
    // The script writes a version line on standard error, as "java -version" does. The tests
    // expect a runtime reporting 17 to be rejected, both for availability and by the start's "JDK
    // 21" error.
    fs::create_directories(dir / "jdk17" / "bin");
    auto java = dir / "jdk17" / "bin" / "java";
    std::ofstream(java) << "#!/bin/sh\necho 'openjdk version \"17.0.9\" 2023-10-17' >&2\n";
    fs::permissions(java, fs::perms::owner_all);
    return (dir / "jdk17").string();
  }
  bool available(Id id) { return lang::is_language_server_available(app, id); }
};

// Java needs both a server and a runtime of the right version: an override or the bundle provides
// the server, and JAVA_HOME provides the runtime. The other three servers count as available here
// without either.
TEST_F(JavaFixture, AvailabilityNeedsAServerAndARuntime) {
  for (auto id : {Id::Cpp, Id::Python, Id::Pypy}) EXPECT_TRUE(available(id));
  set_env("JAVA_HOME", FAKE_JDK);
  EXPECT_FALSE(available(Id::Java));  // no archive, no override, nothing beside the executable
  set_env("VORLA_JDTLS_PATH", server_script("jdtls-override"));
  EXPECT_TRUE(available(Id::Java));
  set_env("JAVA_HOME", old_jdk());
  EXPECT_FALSE(available(Id::Java));
  set_env("VORLA_JDTLS_PATH", "");
  write_bundle(archive(), {"plugins/org.eclipse.equinox.launcher.jar", "config_linux/config.ini"});
  EXPECT_FALSE(available(Id::Java));
  set_env("JAVA_HOME", FAKE_JDK);
  EXPECT_TRUE(available(Id::Java));
  EXPECT_FALSE(fs::exists(cache()));  // availability unpacks nothing
}

TEST_F(JavaFixture, AvailabilityIsAnsweredOffTheCallingThread) {
  // A runtime whose "-version" waits until the test lets it go.
  auto gate = dir / "gate";
  // A FIFO: the probe's "read x < gate" blocks on opening it until some writer opens the other
  // end.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  fs::create_directories(dir / "slow-jdk" / "bin");
  auto java = dir / "slow-jdk" / "bin" / "java";
  std::ofstream(java) << "#!/bin/sh\nread x < " << gate.string() << "\nexec " << FAKE_LSP_SERVER << " \"$@\"\n";
  fs::permissions(java, fs::perms::owner_all);
  set_env("JAVA_HOME", (dir / "slow-jdk").string());
  set_env("VORLA_JDTLS_PATH", server_script("jdtls-override"));

  auto& registry = core::commands(app);
  lang::register_language_commands(registry);
  // The reply callback may run on another thread, so the future lets the test look at it without
  // blocking and later wait for it.
  std::promise<core::Reply> done;
  auto reply = done.get_future();
  registry.dispatch(app, core::CallContext{"exam"}, "language_is_available", *json::parse(R"({"id":"java"})"),
                    [&done](core::Reply r) { done.set_value(std::move(r)); });
  // The call has returned while the probe still waits: the search runs elsewhere.
  EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  int writer = -1;
  // A non-blocking write-only open of a FIFO fails until a reader has it open, so the retry ends
  // only once the probe is waiting. Closing at once gives the probe end-of-file, and its read
  // returns.
  ASSERT_TRUE(eventually([&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
  ::close(writer);
  auto answered = reply.get();
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(answered.json, "true");
}

TEST_F(JavaFixture, BundledServerRunsOnTheStandInRuntime) {
  // The launcher jar may carry a version suffix; the name without one is accepted too.
  write_bundle(archive(), {"plugins/org.eclipse.equinox.launcher_1.6.900.jar", "config_linux/config.ini"});
  set_env("JAVA_HOME", old_jdk());
  // The bundle is unpacked and promoted even though no runtime is found.
  auto failed = start(Id::Java, "java", "Main.java");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().args(), std::vector<std::string>{"jdtls requires a resolvable JDK 21 installation"});
  // The marker in the unpacked folder records which archive it came from.
  EXPECT_TRUE(fs::is_regular_file(cache() / "VORLA_JDTLS_BUNDLE_1_53_0.txt"));
  std::ifstream marker(cache() / "VORLA_JDTLS_BUNDLE_1_53_0.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(marker)), {}), archive().string());

  set_env("JAVA_HOME", FAKE_JDK);
  auto started = start(Id::Java, "java", "Main.java");
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->workspace_root, (dir / "data/language/workspaces/java").string());
  EXPECT_TRUE(fs::is_directory(dir / "data/language/servers/jdtls-data"));
  send_message(Id::Java, json::Value::object({{"id", 7}}));
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1; }));
  EXPECT_EQ(events("language_lsp_in")[0].json, R"({"server_id":"java","message":{"id":7}})");
}

TEST_F(JavaFixture, BrokenBundles) {
  set_env("JAVA_HOME", FAKE_JDK);
  write_bundle(archive(), {"plugins/other.jar", "config_linux/config.ini"});
  // Without a launcher jar the start fails before anything is left in the cache folder.
  auto no_launcher = start(Id::Java, "java", "Main.java");
  ASSERT_FALSE(no_launcher);
  EXPECT_EQ(no_launcher.error().args(), std::vector<std::string>{"jdtls bundle missing equinox launcher jar"});
  EXPECT_FALSE(fs::exists(cache()));

  write_bundle(archive(), {"plugins/org.eclipse.equinox.launcher.jar"});
  // A missing config folder is found only after unpacking, so the cache folder remains. A second
  // start still refuses it with the same error rather than reusing it.
  for (int i = 0; i < 2; ++i) {
    auto no_config = start(Id::Java, "java", "Main.java");
    ASSERT_FALSE(no_config);
    EXPECT_EQ(no_config.error().args(), std::vector<std::string>{"jdtls bundle missing shared config dir: config_linux"});
  }
  EXPECT_TRUE(fs::exists(cache()));
  // Failed starts send no status event to the window.
  EXPECT_EQ(count("language_status"), 0u);
}

}  // namespace
}  // namespace vorla::test
