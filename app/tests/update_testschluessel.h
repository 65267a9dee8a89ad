// A fixed minisign key pair of the updater tests (without a password, for tests only): the test
// stand-in of the installed program has its public half built in, as merivo has the maker's.
#pragma once

namespace kh_test {

// Base64 of the public-key file's text, the form the updater takes.
inline constexpr const char* TESTSCHLUESSEL_OEFFENTLICH =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjMxMThENTVFM0ZGMkIyNgpSV1FtSy8valZZMF"
    "JZMXUyM3ZhbmJXMERrQWdhUzZwY3NPTFEvd29aaGpWdDUwRmpRRTNaN2tHRQo=";

inline constexpr const char* TESTSCHLUESSEL_PUB =
    "untrusted comment: minisign public key 63118D55E3FF2B26\n"
    "RWQmK//jVY0RY1u23vanbW0DkAgaS6pcsOLQ/woZhjVt50FjQE3Z7kGE\n";

inline constexpr const char* TESTSCHLUESSEL_GEHEIM =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAJiv/41WNEWNDkcgT1Ze3S8"
    "SdR5nKgjelT65k+DeI1yawAlJ5u9p2CVu23vanbW0DkAgaS6pcsOLQ/woZhjVt50FjQE3Z7kGEAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAA=\n";

}  // namespace kh_test
