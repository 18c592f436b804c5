// The real plug-in DLL, loaded as the host loads it: its export table, its
// registration through the host's function table, and its replies.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <functional>
#include <string>

#include "fake_host.h"
#include "orvane_input_injection/orvane_input_injection_plugin.h"

namespace {

using orvane::EncodableMap;
using orvane::EncodableValue;
using orvane::MethodReply;

// Keeps the trailing separator, so a file name can be appended directly: C:\t\a.exe gives C:\t\.
// Without any separator, npos + 1 wraps to 0 and the result is empty.
std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// What the process (and so the DLL, which shares the C runtime's stdout)
// writes to standard output while `action` runs.
std::string CaptureStdout(const std::function<void()>& action) {
  // Text buffered before the capture must reach the real output now, or it would be flushed into
  // the temporary file and appear as the action's.
  std::fflush(stdout);
  FILE* file = std::tmpfile();
  // The duplicate keeps the original output open while descriptor 1 points at the file; it is what
  // the second _dup2 restores.
  const int saved = _dup(1);
  _dup2(_fileno(file), 1);
  action();
  // Flushes before descriptor 1 is restored; otherwise text the action left in the buffer would go
  // to the real output and be missing from the result.
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  std::string text;
  // The redirected descriptor shares its file position with this stream, so after the writes it
  // stands at the end and reading must start over from the beginning.
  std::rewind(file);
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  // The C runtime writes text mode: line ends come back as CR LF.
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  return plain;
}

// Looks the functions up at run time, as linking to them would stop this test program from loading
// where they are absent. Both must exist, and a process in which user32 is not loaded counts as
// having none.
bool WindowsHasTouchInjection() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 && GetProcAddress(user32, "InitializeTouchInjection") && GetProcAddress(user32, "InjectTouchInput");
}

class PluginDll : public ::testing::Test {
 protected:
  // Loads the library once for the whole suite, by full path so that the copy beside the test
  // program is used. A failure is not reported here but by the assertion in SetUp, before each
  // test.
  static void SetUpTestSuite() { module_ = LoadLibraryW((ExeDir() + L"orvane_input_injection_plugin.dll").c_str()); }
  void SetUp() override {
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
    // Going through void* avoids the warning some compilers give for a direct cast between
    // unrelated function pointer types.
    registerFunction_ = reinterpret_cast<OrvaneRegisterWithRegistrarFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, ORVANE_INPUT_INJECTION_REGISTER_SYMBOL)));
    ASSERT_NE(registerFunction_, nullptr);
  }

  static inline HMODULE module_ = nullptr;
  OrvaneRegisterWithRegistrarFunction registerFunction_ = nullptr;
};

TEST_F(PluginDll, ExportsOnlyTheRegistrationFunction) {
  // A module handle is the address at which the image is mapped, so the relative addresses in its
  // headers become pointers by adding them to this base.
  const auto* base = reinterpret_cast<const uint8_t*>(module_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A zero address means there is no export directory. The test must stop here, because base + 0
  // would read the DOS header as one.
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  ASSERT_EQ(exports->NumberOfNames, 1u);
  // A function exported by ordinal alone has no name, so the count of names would not reveal it;
  // this count does.
  EXPECT_EQ(exports->NumberOfFunctions, 1u);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "OrvaneInputInjectionPluginCApiRegisterWithRegistrar");
}

TEST_F(PluginDll, DependsOnNoRuntimeDllBesidesWindows) {
  const auto* base = reinterpret_cast<const uint8_t*>(module_);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::string imports;
  // The import table has no length field; a descriptor whose Name is zero ends it.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    // Import tables spell library names in varying case, such as KERNEL32.dll, while the searches
    // below use lower case.
    for (char& c : name) c = static_cast<char>(tolower(c));
    imports += name + " ";
    EXPECT_EQ(name.find("libstdc++"), std::string::npos);
    EXPECT_EQ(name.find("libgcc"), std::string::npos);
    EXPECT_EQ(name.find("libwinpthread"), std::string::npos);
  }
  // Also proves that the loop really read the table: with an empty list, all the checks for absent
  // names would pass.
  EXPECT_NE(imports.find("kernel32.dll"), std::string::npos) << imports;
  // USER32 and its touch functions are looked up at run time, so that Windows 7
  // (and Wine, which lacks them) can load the DLL.
  EXPECT_EQ(imports.find("user32.dll"), std::string::npos) << imports;
}

TEST_F(PluginDll, RegistersAndAnswersThroughTheHostTable) {
  orvane::test::FakeHost host;
  std::string output = CaptureStdout([&] { registerFunction_(host.registrar()); });
  ASSERT_TRUE(host.hasHandler("orvane_input_injection"));
  EXPECT_EQ(host.pluginCount(), 1u);

  auto reply = host.Call("orvane_input_injection", "getPlatformVersion");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, MethodReply::Kind::success);
  EXPECT_EQ(reply->result, EncodableValue("Windows 10+"));

  EncodableMap args;
  args.Set("action", int32_t{0});
  args.Set("id", int32_t{300});
  args.Set("x", int32_t{10});
  args.Set("y", int32_t{20});
  output = CaptureStdout([&] { reply = host.Call("orvane_input_injection", "sendTouch", args); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, MethodReply::Kind::success);
  EXPECT_EQ(reply->result, EncodableValue(true));
  // On a system that has the functions the output depends on whether the injection succeeds, so it
  // is compared only where they are missing.
  if (!WindowsHasTouchInjection()) {
    // Wine: no delegate, so every event only says so; the reply is still true.
    EXPECT_EQ(output, "Touch injection functions are not initialized.\n");
  }

  // A list in place of the map of arguments is answered with an error reply instead of true.
  reply = host.Call("orvane_input_injection", "sendTouch", orvane::EncodableList{int32_t{0}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, MethodReply::Kind::error);
  EXPECT_EQ(reply->errorCode, "InvalidArgument");
  EXPECT_EQ(reply->errorMessage, std::optional<std::string>("Invalid argument"));

  // Differs from the method called above only in its capital G, so method names are matched with
  // their case.
  reply = host.Call("orvane_input_injection", "GetPlatformVersion");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, MethodReply::Kind::notImplemented);
  EXPECT_EQ(host.responsesRefused(), 0);
}

TEST_F(PluginDll, RefusesAHostOfAnotherInterfaceVersion) {
  // One major version above the plug-in's own. Registration must return normally and leave the
  // host without a handler or a plug-in.
  orvane::test::FakeHost host(ORVANE_PLUGIN_API_VERSION_MAJOR + 1);
  registerFunction_(host.registrar());
  EXPECT_FALSE(host.hasHandler("orvane_input_injection"));
  EXPECT_EQ(host.pluginCount(), 0u);
}

// Compares the delegate's creation with a separate lookup, so the test holds on systems with and
// without the functions. The printed line tells which of the two was exercised.
TEST(PluginWindowsPlatform, DelegateExistsExactlyWhenUser32HasTheTouchFunctions) {
  const bool available = WindowsHasTouchInjection();
  EXPECT_EQ(orvane_input_injection::CreatePlatformTouchInjectorDelegate() != nullptr, available);
  std::printf("user32 touch injection: %s\n", available ? "available" : "absent (as under Wine)");
}

TEST(PluginWindowsPlatform, ThisProcessDeclaresWindows10) {
  // Calls the function linked into this program, whereas RegistersAndAnswersThroughTheHostTable
  // gets the same text from the DLL.
  EXPECT_EQ(orvane_input_injection::PlatformVersionText(), "Windows 10+");
}

}  // namespace
