#include "rest/Paging.h"

#include <set>

namespace OxelLib {
namespace http {

page_walk WalkPages(const std::function<page_outcome(const std::string& cursor)>& page, int& result) {
    std::set<std::string> asked{std::string()};
    std::string cursor;
    result = 0;
    for (;;) {
        const page_outcome outcome = page(cursor);
        if (outcome.result != 0) {
            result = outcome.result;
            return page_walk::stopped;
        }
        if (!outcome.next) return page_walk::done;
        if (!asked.insert(*outcome.next).second) return page_walk::repeated;
        cursor = *outcome.next;
    }
}

}  // namespace http
}  // namespace OxelLib
