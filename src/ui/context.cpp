#include "ui/context.h"

#include <algorithm>
#include <iterator>

namespace ui {

Context::Recorded Context::record(const Widget& w, Constraints cs) {
    std::vector<Op>& ops = *shared_->ops;
    std::size_t at = ops.size();
    ops.push_back(op::PushTransform{.hidden = true});
    Context child = with(cs);
    Dimensions d = w(child);
    ops.push_back(op::PopTransform{});
    std::get<op::PushTransform>(ops[at]).skip = ops.size() - at - 1;
    return {d, at};
}

Context::Recorded Context::underlay(const Recorded& r, const std::function<void()>& draw) {
    std::vector<Op>& ops = *shared_->ops;
    std::size_t before = ops.size();
    draw();
    std::size_t added = ops.size() - before;
    std::rotate(ops.begin() + std::ptrdiff_t(r.at), ops.begin() + std::ptrdiff_t(before), ops.end());
    return {r.dims, r.at + added};
}

void Context::discard(const Recorded& r) { shared_->ops->resize(r.at); }

void Context::restack(std::span<Recorded> children) {
    std::vector<Op>& ops = *shared_->ops;
    std::size_t start = ops.size();
    for (const Recorded& r : children) start = std::min(start, r.at);
    std::vector<Op> ordered;
    ordered.reserve(ops.size() - start);
    for (Recorded& r : children) {
        const std::size_t length = std::get<op::PushTransform>(ops[r.at]).skip + 1;
        const std::size_t at = start + ordered.size();
        std::move(ops.begin() + std::ptrdiff_t(r.at), ops.begin() + std::ptrdiff_t(r.at + length),
                  std::back_inserter(ordered));
        r.at = at;
    }
    std::move(ordered.begin(), ordered.end(), ops.begin() + std::ptrdiff_t(start));
}

void Context::place(const Recorded& r, Point offset) {
    auto& t = std::get<op::PushTransform>((*shared_->ops)[r.at]);
    t.offset = {float(offset.x), float(offset.y)};
    t.hidden = false;
}

}  // namespace ui
