#include "context.h"

#include <algorithm>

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

void Context::place(const Recorded& r, Point offset) {
    auto& t = std::get<op::PushTransform>((*shared_->ops)[r.at]);
    t.offset = {float(offset.x), float(offset.y)};
    t.hidden = false;
}

}  // namespace ui
