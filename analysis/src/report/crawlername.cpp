/*
 * Finds the name a request's user agent is counted under, and the first directory of its URL.
 * CrawlerName reads the agent's tokens from the left and returns the first that holds a crawler
 * word, so both it and DirectoryOf give back views into their argument or into constants.
 */
#include "botsift/report/report.h"

#include "botsift/base/text.h"


namespace botsift {

namespace {

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool NamesACrawler(std::string_view token) {
    for (const std::string_view word : {"bot", "spider", "crawl", "slurp"}) {
        // Adding to `at` rather than subtracting sizes keeps a token shorter than the word from
        // wrapping below zero.
        for (std::size_t at = 0; at + word.size() <= token.size(); ++at) {
            if (AsciiEqualNoCase(token.substr(at, word.size()), word)) return true;
        }
    }
    return false;
}

}  // namespace

std::string_view DirectoryOf(std::string_view url) {
    // The root stands for a URL without a leading slash, and for a file right under it: "/a" gives
    // "/", "/a/b/c" gives "/a/".
    if (url.size() < 2 || url[0] != '/') return "/";
    const std::size_t slash = url.find('/', 1);
    return slash == std::string_view::npos ? std::string_view("/") : url.substr(0, slash + 1);
}

std::string_view CrawlerName(std::string_view agent) {
    if (agent.empty() || agent == "-") return kEmptyAgent;
    std::size_t i = 0;
    while (i < agent.size()) {
        while (i < agent.size() && !IsTokenChar(agent[i])) ++i;  // "+" and the rest part tokens
        // A slash ends a token, so the version is left off: "Mozilla/5.0 (compatible; Xbot/2.1)"
        // gives "Xbot".
        const std::size_t start = i;
        while (i < agent.size() && IsTokenChar(agent[i])) ++i;
        if (i > start && NamesACrawler(agent.substr(start, i - start))) {
            return agent.substr(start, i - start);
        }
    }
    return kBrowsersAndOthers;
}

}  // namespace botsift
