/*
 * Tests the directory listing: ListingBody turns stat records into a sorted HTML pre block, and
 * SendListing lists a fake box directory into a writer, or sends a plain-text 500 and logs when
 * listing fails.
 */
#include "listing.h"

#include <gtest/gtest.h>

#include "static_fakes.h"

using namespace statictest;

TEST(Listing, SortedEscapedLinks) {
  auto entry = [](const char* name, bool dir) {
    StatRecord s;
    s.name = name;
    s.is_dir = dir;
    return s;
  };
  // Input is unsorted; output is sorted bytewise, so "<" and "Z" come before lowercase names and
  // the UTF-8 name comes last.
  std::string body = ListingBody({
      entry("b.txt", false),
      entry("sub", true),
      entry("a b?#%.txt", false),
      entry("<x>&'\".html", false),
      entry("Z", false),
      entry("\xC3\xA9t\xC3\xA9", false),
      entry("c:d", false),
  });
  // Hrefs are percent-encoded and link text HTML-escaped; "c:d" gets "./" so its colon cannot read
  // as a URL scheme, and a directory gets a trailing slash in both.
  EXPECT_EQ(body,
            "<pre>\n"
            "<a href=\"%3Cx%3E&%27%22.html\">&lt;x&gt;&amp;&#39;&#34;.html</a>\n"
            "<a href=\"Z\">Z</a>\n"
            "<a href=\"a%20b%3F%23%25.txt\">a b?#%.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
            "</pre>\n");
  EXPECT_EQ(ListingBody({}), "<pre>\n</pre>\n");
}

TEST(Listing, SendsHtmlOrLogsTheFailure) {
  FakeBox box;
  box.AddDir("/").children = {"z", "a"};
  box.AddFile("/z", "");
  box.AddDir("/a");
  {
    auto dir = box.Open("/");
    RecordingWriter w;
    SendListing(w, *dir.value);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.body, "<pre>\n<a href=\"a/\">a/</a>\n<a href=\"z\">z</a>\n</pre>\n");
  }
  // From here listing "/" fails, so the same call must answer 500 in plain text and log the error.
  box.entries["/"].list_fails = true;
  auto dir = box.Open("/");
  RecordingWriter w;
  testing::internal::CaptureStderr();
  SendListing(w, *dir.value);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "Error reading directory\n");
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(log.find("http: error reading directory: list box: broken\n"), std::string::npos)
      << log;
}
