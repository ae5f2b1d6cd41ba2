#include "http/error_response.h"

#include <gtest/gtest.h>

#include "static_fakes.h"

using namespace statictest;

TEST(ErrorResponse, PlainTextMessageWithLineFeed) {
  RecordingWriter w;
  w.headers.Set("Last-Modified", "Tue, 09 Apr 2019 11:09:34 GMT");
  w.headers.Set("Content-Type", "image/png");
  w.SetContentLength(2478403);
  ErrorResponse(w, 404, "404 page not found");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.body.size(), 19u);
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.Get("Last-Modified"), "Tue, 09 Apr 2019 11:09:34 GMT");
  // The length of a body that is not sent must not frame this one.
  EXPECT_EQ(w.Get("Content-Length"), "19");
}
