// The registry's file associations, read for names of extensions this test registers for the
// machine. Wine (8.0) does not show the user's own classes (HKEY_CURRENT_USER\Software\Classes)
// under HKEY_CLASSES_ROOT, so they are written there, which needs an administrator on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/ai_diff.h"
#include "ai/mime_guess.h"

namespace {

class RegisteredExtension {
 public:
  RegisteredExtension(const wchar_t* extension, const wchar_t* content_type, const wchar_t* perceived_type)
      : key_(extension) {
    HKEY key = nullptr;
    result_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result_ != ERROR_SUCCESS) return;
    set(key, L"Content Type", content_type);
    set(key, L"PerceivedType", perceived_type);
    RegCloseKey(key);
  }
  ~RegisteredExtension() {
    if (result_ == ERROR_SUCCESS) RegDeleteKeyW(HKEY_CLASSES_ROOT, key_.c_str());
  }
  LSTATUS result() const { return result_; }

 private:
  static void set(HKEY key, const wchar_t* name, const wchar_t* value) {
    if (!value) return;
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
  }
  std::wstring key_;
  LSTATUS result_ = ERROR_SUCCESS;
};

TEST(MimeGuess, TheRegistrysContentTypeAndPerceivedType) {
  const RegisteredExtension image(L".tessaryimg", L"image/x-tessary", nullptr);
  const RegisteredExtension script(L".tessaryscript", L"application/x-tessary-script", L"text");
  const RegisteredExtension untyped(L".tessarybare", nullptr, L"text");
  if (image.result() == ERROR_ACCESS_DENIED) GTEST_SKIP() << "registering a file type needs an administrator";
  for (const RegisteredExtension* registered : {&image, &script, &untyped}) {
    ASSERT_EQ(registered->result(), ERROR_SUCCESS);
  }

  struct Case {
    const char* name;
    std::optional<std::string> mime_type;
    bool declared_text;
    const char* judged_as;  // by the AI's rule on top
  };
  const Case cases[] = {
      {"a.tessaryimg", "image/x-tessary", false, "image/x-tessary"},
      {"目录/图.TESSARYIMG", "image/x-tessary", false, "image/x-tessary"},
      {"run.tessaryscript", "application/x-tessary-script", true, "text/plain"},
      {"a.tessarybare", std::nullopt, false, "application/octet-stream"},
      {"a.tessaryunknown", std::nullopt, false, "application/octet-stream"},
      {"LICENSE", std::nullopt, false, "application/octet-stream"},
      {"name.", std::nullopt, false, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<mime_guess::SystemType> guess = mime_guess::by_name(c.name);
    ASSERT_EQ(guess.has_value(), c.mime_type.has_value());
    if (guess) {
      EXPECT_EQ(guess->mime_type, *c.mime_type);
      EXPECT_EQ(guess->declared_text, c.declared_text);
    }
    EXPECT_EQ(ai_mime_type(c.name), c.judged_as);
  }
}

}  // namespace
