/*
 * Turns a failed take of a borrow flag into a Python RuntimeError, so that callers of the five
 * wrappers get either a guard that holds its borrow or an exception, not an empty guard to test
 * for.
 */
#include "borrow.hpp"

#include "convert.hpp"

namespace revazuv::py_bind {

namespace {

template <bool Exclusive>
const char* conflict_text() {
    // The text tells which borrow stands in the way: a shared take fails only against an exclusive
    // holder.
    return Exclusive ? kAlreadyBorrowed : kAlreadyMutablyBorrowed;
}

template <bool Exclusive>
BorrowGuard<Exclusive> take_self(const BorrowFlag& flag) {
    auto g = BorrowGuard<Exclusive>::try_take(flag);
    if (!g) raise_error(PyExc_RuntimeError, conflict_text<Exclusive>());
    return g;
}

}  // namespace

SharedBorrow borrow_self(const BorrowFlag& flag) { return take_self<false>(flag); }
ExclusiveBorrow borrow_self_mut(const BorrowFlag& flag) { return take_self<true>(flag); }
SharedBorrow borrow_project(const BorrowFlag& flag) { return take_self<false>(flag); }
ExclusiveBorrow borrow_project_mut(const BorrowFlag& flag) { return take_self<true>(flag); }
SharedBorrow borrow_arg(const BorrowFlag& flag) { return take_self<false>(flag); }

}  // namespace revazuv::py_bind
