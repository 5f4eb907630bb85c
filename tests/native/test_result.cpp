// Result/Status: the error text and the system's code travel together, and a
// failure handed on keeps both.
#include "core/result.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(Result, CarriesTheSystemsTextAndCode) {
  // Err::from_errno takes the system's message for the code as its text and keeps the number
  // beside it.
  Err e = Err::from_errno(EACCES);
  EXPECT_EQ(e.text, "Permission denied");
  EXPECT_EQ(e.code, EACCES);
  // os_error_text appends the code to the text as " (os error N)", here with EACCES shown as 13.
  EXPECT_EQ(os_error_text(e.text, e.code), "Permission denied (os error 13)");
  // An Err made from text alone carries code 0, as does a default Status.
  EXPECT_EQ(Err("x").code, 0);

  Status s = Err::from_errno(ENOSPC);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), ENOSPC);
  EXPECT_EQ(s.error(), "No space left on device");
  // err() hands the failure on, and the new Status must still carry both ENOSPC and the same text.
  Status handed_on = s.err();
  EXPECT_EQ(handed_on.code(), ENOSPC);
  EXPECT_EQ(handed_on.error(), s.error());
  EXPECT_EQ(Status().code(), 0);
}

TEST(Result, ValueOrAndAsOptional) {
  Result<int> failed = Err("no", -1);
  EXPECT_EQ(failed.value_or(7), 7);
  EXPECT_EQ(failed.err().code, -1);
  EXPECT_EQ(failed.err().text, "no");
  EXPECT_FALSE(failed.as_optional().has_value());

  Result<int> five = 5;
  // A Result holding a value reports code 0.
  EXPECT_EQ(five.code(), 0);
  EXPECT_EQ(five.value_or(7), 5);
  EXPECT_EQ(five.as_optional(), std::optional<int>(5));
}

}  // namespace
}  // namespace tav
