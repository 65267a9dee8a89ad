// Rejections before a handler's job runs, in their order, and the connection handling around
// bodies: body limit (also chunked), bodyless POST, Expect: 100-continue, keep-alive, and the
// no-store header on every kind of answer.
#include <gtest/gtest.h>

#include "http_hilfe.h"

namespace kh_test {
namespace {

// The server's request body limit that these tests probe: 20 × 1024 × 1024 = 20,971,520 bytes.
// Bodies are sent one byte over it and exactly at it.
constexpr std::size_t GRENZE = 20u * 1024u * 1024u;

// Builds raw request heads for rejection tests. This lets a test send requests that senden would
// not produce, such as bodyless POSTs or several requests in one write.
class HttpAbweisung : public HttpTest {
 protected:
  std::string kopf(const std::string& zeile) {
    return zeile + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
};

// Each class of bad input must get its own status and a body starting with a fixed text. The
// classes are content type (415), JSON syntax (400), JSON shape (422) and query string (400), plus
// rows that must pass.
TEST_F(HttpAbweisung, RejectionClassesWithStatusAndText) {
  // A koerper of std::nullopt sends no body, and an empty typ adds no Content-Type header.
  struct Fall {
    http::verb methode;
    const char* ziel;
    std::optional<std::string> koerper;
    const char* typ;
    unsigned status;
    const char* anfang;
  };
  // The table expects a +json type with a charset parameter to pass, but "application/jsonx" to
  // fail. It also expects an unknown query key to pass, while a repeated or wrongly valued one
  // fails.
  const Fall faelle[] = {
      {http::verb::post, "/api/eintraege", "{\"titel\":\"x\"}", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {http::verb::post, "/api/eintraege", "", "application/json", 400,
       "Failed to parse the request body as JSON: "},
      {http::verb::post, "/api/eintraege", "{\"titel\":", "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing"},
      {http::verb::post, "/api/eintraege", "null", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {http::verb::post, "/api/kategorien", "{\"name\":\"a\",\"name\":\"b\"}", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `name`"},
      {http::verb::put, "/api/kategorien/reihenfolge", "[1,\"zwei\"]", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {http::verb::post, "/api/personen", "{\"name\":\"P\"}", "application/vnd.test+json; charset=utf-8", 200, "{"},
      {http::verb::post, "/api/personen", "{\"name\":\"P\"}", "application/jsonx", 415, "Expected"},
      {http::verb::delete_, "/api/eintraege/1?endgueltig=1", std::nullopt, "", 400,
       "Failed to deserialize query string: "},
      {http::verb::get, "/api/eintraege?ansicht=alle", std::nullopt, "", 400,
       "Failed to deserialize query string: "},
      {http::verb::get, "/api/eintraege?kategorie=1&kategorie=2", std::nullopt, "", 400,
       "Failed to deserialize query string: duplicate field `kategorie`"},
      {http::verb::get, "/api/eintraege?ansicht=papierkorb&unbekannt=1", std::nullopt, "", 200, "["},
  };
  for (const Fall& f : faelle) {
    Kopfzeilen k;
    // *f.typ is false only for an empty C string, so only rows with a type send the header.
    if (*f.typ) k.push_back({"content-type", f.typ});
    auto a = senden(f.methode, f.ziel, f.koerper, k);
    EXPECT_EQ(a.status, f.status) << f.ziel << " " << f.koerper.value_or("") << " -> " << a.koerper;
    EXPECT_TRUE(a.koerper.starts_with(f.anfang)) << f.ziel << ": " << a.koerper;
    // Every answer, success or refusal, must carry exactly one Cache-Control header.
    EXPECT_EQ(a.anzahl("cache-control"), 1) << f.ziel;
    // 404 is left out because not-found answers here are JSON with a "fehler" member, not plain
    // text.
    if (f.status >= 400 && f.status != 404) {
      EXPECT_EQ(a.kopf("content-type"), "text/plain; charset=utf-8") << f.ziel;
    }
  }
}

// A body over the limit is refused from its Content-Length alone, while a body of exactly the
// limit is still read in full.
TEST_F(HttpAbweisung, BodyLimitByLength) {
  // One byte over the limit: 413 at once, without the body being read.
  auto a = roh(port, kopf("POST /api/eintraege") + "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(GRENZE + 1) + "\r\n\r\n");
  // roh sends only the head. A server that waited for the 20 MiB before answering would leave this
  // read hanging.
  EXPECT_EQ(a.status, 413u);
  EXPECT_EQ(a.koerper, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(a.kopf("cache-control"), "no-store");

  // Exactly the limit is read and reaches the JSON reader (white space around a value is JSON).
  std::string koerper = "{\"name\":\"Gross\"}" + std::string(GRENZE - 16, ' ');
  // {"name":"Gross"} is 16 characters, so padding with GRENZE - 16 spaces gives exactly GRENZE
  // bytes. The assertion guards that arithmetic.
  ASSERT_EQ(koerper.size(), GRENZE);
  auto b = senden(http::verb::post, "/api/personen", koerper);
  // Only the first 200 characters of a failing answer are printed.
  EXPECT_EQ(b.status, 200u) << b.koerper.substr(0, 200);
}

// A chunked body declares no length up front, so the limit must be counted while the chunks
// arrive.
TEST_F(HttpAbweisung, BodyLimitAlsoForChunkedBodies) {
  asio::io_context io;
  auto s = verbinden(io, port);
  asio::write(s, asio::buffer(kopf("POST /api/personen") +
                              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // Each chunk is 1 MiB of spaces, and 21 of them make 21 MiB, one MiB past the limit.
  const std::string stueck(1024 * 1024, ' ');
  char laenge[32];
  // Chunk sizes are hexadecimal, so 1,048,576 is written as "100000\r\n".
  std::snprintf(laenge, sizeof laenge, "%zx\r\n", stueck.size());
  boost::system::error_code ec;
  // The loop stops at the first write error, because the server may answer 413 and close before
  // all chunks are sent. Errors go into ec rather than being thrown, so the answer can still be
  // read.
  for (int i = 0; i < 21 && !ec; ++i)
    asio::write(s, asio::buffer(std::string(laenge) + stueck + "\r\n"), ec);
  beast::flat_buffer puffer;
  auto a = antwort_lesen(s, puffer);
  EXPECT_EQ(a.status, 413u);
  EXPECT_EQ(a.kopf("cache-control"), "no-store");
}

TEST_F(HttpAbweisung, PostWithoutBodyOrLengthIsAnsweredAtOnce) {
  // A server that waited for a body would leave the client's read to run into its timeout.
  auto a = roh(port, kopf("POST /api/eintraege/424242/pausieren") + "\r\n");
  // Entry 424242 is not expected to exist. What matters is that an answer comes at all for a POST
  // with neither a body nor a Content-Length.
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.json()["fehler"], "Eintrag nicht gefunden.");
  // A JSON route without a body: the empty body is not JSON.
  auto b = roh(port, kopf("POST /api/personen") + "Content-Type: application/json\r\n\r\n");
  // With a JSON type and no body, the empty body fails as JSON, like the empty-string row of the
  // first table.
  EXPECT_EQ(b.status, 400u);
}

TEST_F(HttpAbweisung, ExpectContinueSendsInterimAnswerThenReadsBody) {
  asio::io_context io;
  auto s = verbinden(io, port);
  const std::string koerper = "{\"name\":\"Eva\"}";
  asio::write(s, asio::buffer(kopf("POST /api/personen") +
                              "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                              std::to_string(koerper.size()) + "\r\n\r\n"));
  beast::flat_buffer puffer;
  // The interim 100 answer has no body, so only its head is read. The same puffer is kept so that
  // bytes of the final answer already buffered are not lost.
  http::response_parser<http::empty_body> zwischen;
  // The body is written only after the 100 arrives. A server that read the body first would stall
  // here.
  http::read_header(s, puffer, zwischen);
  EXPECT_EQ(zwischen.get().result_int(), 100u);
  asio::write(s, asio::buffer(koerper));
  auto a = antwort_lesen(s, puffer);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.json()["name"], "Eva");
}

TEST_F(HttpAbweisung, KeepAliveServesSeveralRequestsAndSkipsUnreadBodies) {
  asio::io_context io;
  auto s = verbinden(io, port);
  beast::flat_buffer puffer;
  // pausieren reads no body; the body sent along is skipped and the next request still works.
  const std::string mit_koerper = kopf("POST /api/eintraege/5/pausieren") +
                                  "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
  // The absent entry's pausieren route reads no body. The 7 bytes matching Content-Length: 7 must
  // therefore be discarded, or they would be parsed as the start of the next request.
  asio::write(s, asio::buffer(mit_koerper));
  EXPECT_EQ(antwort_lesen(s, puffer).status, 404u);
  asio::write(s, asio::buffer(kopf("GET /api/status") + "\r\n"));
  auto b = antwort_lesen(s, puffer);
  EXPECT_EQ(b.status, 200u);
  // A correct 200 proves the skipped bytes left the stream in step.
  EXPECT_EQ(b.json()["app"], "kelmarheft");
  // A rejected body (415) is skipped as well.
  asio::write(s, asio::buffer(kopf("POST /api/personen") +
                              "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc"));
  // The 415 refusal must also skip its 3 body bytes before the next request is parsed.
  EXPECT_EQ(antwort_lesen(s, puffer).status, 415u);
  asio::write(s, asio::buffer(kopf("GET /api/geraet") + "\r\n"));
  // The device route's "{}" answer marks that the connection is still in step.
  EXPECT_EQ(antwort_lesen(s, puffer).koerper, "{}");
}

TEST_F(HttpAbweisung, BodiesOfDeclaredLengthEndWhereTheirLengthSays) {
  auto post = [&](const std::string& koerper, std::size_t laenge) {
    return kopf("POST /api/personen") + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(laenge) + "\r\n\r\n" + koerper;
  };
  // Two requests with bodies in one write: the first body ends at its length and the second
  // request follows right after it.
  asio::io_context io;
  auto s = verbinden(io, port);
  // 14 and 13 are the exact lengths of the two bodies. Both requests go out in one write, so the
  // server must split them at the declared length, not at a read boundary.
  asio::write(s, asio::buffer(post("{\"name\":\"Ada\"}", 14) + post("{\"name\":\"Bo\"}", 13)));
  beast::flat_buffer puffer;
  EXPECT_EQ(antwort_lesen(s, puffer).json()["name"], "Ada");
  EXPECT_EQ(antwort_lesen(s, puffer).json()["name"], "Bo");

  // A large rejected body is skipped up to its end and no further: the request written right
  // behind it is served.
  const std::string gross(3 * 1024 * 1024 + 7, 'x');
  // 3 MiB plus 7 bytes keeps the end of the body off a power-of-two boundary. Skipping must
  // therefore count the length exactly for the GET written behind it to be served.
  asio::write(s, asio::buffer(kopf("POST /api/personen") + "Content-Type: text/plain\r\nContent-Length: " +
                              std::to_string(gross.size()) + "\r\n\r\n" + gross +
                              kopf("GET /api/geraet") + "\r\n"));
  EXPECT_EQ(antwort_lesen(s, puffer).status, 415u);
  EXPECT_EQ(antwort_lesen(s, puffer).koerper, "{}");

  // A body cut short by the end of the connection.
  auto k = verbinden(io, port);
  // 13 bytes are declared but only the 7 of {"name" are sent.
  asio::write(k, asio::buffer(post("{\"name\"", 13)));
  // Closing only the sending side lets the server see end of stream mid-body while the 400 can
  // still be read back.
  k.shutdown(asio::ip::tcp::socket::shutdown_send);
  beast::flat_buffer kp;
  auto kurz = antwort_lesen(k, kp);
  EXPECT_EQ(kurz.status, 400u);
  EXPECT_EQ(kurz.koerper, "Failed to buffer the request body: partial message");
}

TEST_F(HttpAbweisung, NoStoreExactlyOnceOnEveryKindOfAnswer) {
  // The rows cover a missing route, a wrong method, an unparsable id, an absent entry, success,
  // HEAD, a bad query, another Host, an Origin header and a PUT with a body.
  const std::string anfragen[] = {
      kopf("GET /api/nichts") + "\r\n",
      kopf("DELETE /api/status") + "\r\n",
      kopf("GET /api/eintraege/abc") + "\r\n",
      kopf("GET /api/eintraege/1") + "\r\n",
      kopf("GET /api/status") + "\r\n",
      kopf("HEAD /") + "\r\n",
      kopf("GET /api/eintraege?hoch=ja") + "\r\n",
      "GET /api/status HTTP/1.1\r\nHost: example.com\r\n\r\n",
      kopf("GET /api/status") + "Origin: http://example.com\r\n\r\n",
      kopf("PUT /api/geraet") + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]",
  };
  for (const auto& roh_anfrage : anfragen) {
    // HEAD requests are flagged to roh because their answer has no body to read.
    auto a = roh(port, roh_anfrage, roh_anfrage.starts_with("HEAD"));
    EXPECT_EQ(a.anzahl("cache-control"), 1) << roh_anfrage;
    EXPECT_EQ(a.kopf("cache-control"), "no-store") << roh_anfrage;
  }
}

}  // namespace

// `teil` repeated up to `n` bytes.
std::string wiederholt(const std::string& teil, std::size_t n) {
  std::string t;
  // The loop stops at the first size at or past n, so the result can overshoot n by up to
  // teil.size() - 1. Example: teil "0," and n 5 give "0,0,0," of 6 bytes. The reserve covers that
  // overshoot.
  t.reserve(n + teil.size());
  while (t.size() < n) t += teil;
  return t;
}

// The tables expect unknown keys to be skipped even when there are many or they repeat. Only the
// array body is refused, and its message names its element count.
TEST_F(HttpAbweisung, EveryWellFormedBodyUnderTheLimitIsRead) {
  // Bodies of very many small values: their tree would be many times their size.
  const std::string viele_schluessel = [] {
    std::string t;
    for (int i = 0; i < 200000; ++i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return t;
  }();
  struct Fall {
    const char* name;
    const char* ziel;
    std::string koerper;
    unsigned status;
    std::string antwort_teil;
  };
  // In row three, wiederholt("0,", GRENZE - 8) gives 20,971,512 bytes, which is 10,485,756 zeros;
  // the closing 0 makes 10,485,757 elements, the count named in the 422 text. Row two has
  // 2,112,500 pieces of "1234567," plus the closing 0. Row four repeats the unknown key "a".
  const Fall faelle[] = {
      {"entry among 200,000 unknown keys", "/api/eintraege",
       "{" + viele_schluessel + "\"titel\":\"Viele Schlüssel\"}", 200, "\"titel\":\"Viele Schlüssel\""},
      {"entry with a 2-million-element array as an unknown key", "/api/eintraege",
       "{\"titel\":\"Lange Liste\",\"x\":[" + wiederholt("1234567,", 16900000) + "0]}", 200,
       "\"titel\":\"Lange Liste\""},
      {"entry body that is a 20 MiB array", "/api/eintraege", "[" + wiederholt("0,", GRENZE - 8) + "0]", 422,
       "invalid length 10485757, expected struct EintragEingabe"},
      {"person among 20 MiB of empty arrays, nested as deep as allowed", "/api/personen",
       "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "," + wiederholt("\"a\":[],", GRENZE - 400) +
           "\"name\":\"Tiefe\"}",
       200, "\"name\":\"Tiefe\""},
  };
  for (const Fall& f : faelle) {
    // Each body must stay within the limit, so a failure is about reading and parsing, not size.
    ASSERT_LE(f.koerper.size(), GRENZE) << f.name;
    auto a = senden(http::verb::post, f.ziel, f.koerper);
    EXPECT_EQ(a.status, f.status) << f.name << ": " << a.koerper.substr(0, 300);
    EXPECT_NE(a.koerper.find(f.antwort_teil), std::string::npos) << f.name << ": " << a.koerper.substr(0, 300);
  }
}

TEST_F(HttpAbweisung, BodyThatIsNotJsonIsRefusedAsItComesAndTheConnectionGoesOn) {
  // The fault named is the one the whole body has, wherever it lies; the rest of the body is
  // skipped, and the request written behind it is served.
  const std::string tief = "[" + wiederholt("0,", 3 * 1024 * 1024) + "0,]";
  struct Fall {
    std::string koerper;
    std::string text;
  };
  // tief is "[" with 3 Mi "0," pairs and then "0,]", so its trailing comma is followed only by the
  // closing bracket, and the expected column is tief.size(). In row three, {"name":"a"} is 12
  // characters, so the first stray brace is column 13.
  const Fall faelle[] = {
      {std::string(GRENZE, 'x'), "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {"<html>" + std::string(5 * 1024 * 1024, ' '), "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {"{\"name\":\"a\"}" + std::string(1024 * 1024, '}'), "Failed to parse the request body as JSON: trailing characters at line 1 column 13"},
      {tief, "Failed to parse the request body as JSON: trailing comma at line 1 column " + std::to_string(tief.size())},
  };
  asio::io_context io;
  auto s = verbinden(io, port);
  beast::flat_buffer puffer;
  for (const Fall& f : faelle) {
    // A GET follows each refused body in the same write, so the server must skip exactly the rest
    // of the declared body before reading on.
    asio::write(s, asio::buffer(kopf("POST /api/personen") + "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(f.koerper.size()) + "\r\n\r\n" + f.koerper +
                                kopf("GET /api/geraet") + "\r\n"));
    auto a = antwort_lesen(s, puffer);
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.koerper, f.text);
    // The "{}" from the device route shows the connection survived each refusal in step.
    EXPECT_EQ(antwort_lesen(s, puffer).koerper, "{}");
  }
}

}  // namespace kh_test
