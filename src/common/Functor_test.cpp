/*
 * Exercises CFunctor, a callable holder that binds an object with a member function, a free
 * function or a function object behind one call signature given as a type list. Each test builds
 * delegates and checks their visible effects on a Recorder, a global, a counter or a wait handle.
 * The tests cover calling, emptiness, copying, equality, self-assignment, a copy that throws,
 * swapping, releasing, resetting and moving. Copies are expected to own separate function objects,
 * and a failed copy must leave the target bound as before.
 */
#include "common/Functor.h"
#include "common/WaitHandle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace
{

using MoxFunctor::CFunctor;
using MoxTypeList::CNullType;
using MoxTypeList::CTypeList;

using IntSink = CFunctor<void, CTypeList<int, CNullType>>;
using Completion = CFunctor<void, CTypeList<std::uint32_t, CTypeList<int, CTypeList<void*, CNullType>>>>;
using Action = CFunctor<void, CNullType>;

// The CDelegate alias built from a function pointer type is the same type as CFunctor over the
// matching type list, so either spelling names one delegate type.
static_assert(std::is_same_v<CDelegate<void (*)(std::uint32_t, int, void*)>, Completion>);
static_assert(std::is_same_v<CDelegate<void (*)()>, Action>);
// TypeList<int> is shorthand for the list ended by CNullType.
static_assert(std::is_same_v<MoxTypeList::TypeList<int>, CTypeList<int, CNullType>>);

// Appends one entry per call to log, so a test can tell which member ran, with which argument and
// in which order.
struct Recorder
{
    std::string log;
    void Note(int value) { log += "note" + std::to_string(value) + ";"; }
    void Other(int value) { log += "other" + std::to_string(value) + ";"; }
    // A const member binds to the same delegate type as a non-const one; it can write peeked only
    // because that field is mutable.
    void Peek(int value) const { peeked = value; }
    void Complete(std::uint32_t error, int bytes, void* state)
    {
        // Writes "self" when the pointer passed through the delegate is this Recorder, showing the
        // void* argument arrives unchanged.
        log += std::to_string(error) + "," + std::to_string(bytes) + "," + (state == this ? "self" : "other") + ";";
    }
    // Takes its argument by reference, so the test sees a reference parameter reach the target and
    // change the caller's string.
    void Append(std::string& payload) { payload += "!"; }
    mutable int peeked = 0;
};

// Written by both free functions; OtherFreeSink negates, so 11 and -11 tell which one ran.
int g_freeValue = 0;
void FreeSink(int value)
{
    g_freeValue = value;
}
void OtherFreeSink(int value)
{
    g_freeValue = -value;
}

// Sets a wait handle when called; equal when it sets the same handle (as a completion handler
// that a caller blocks on).
struct SetWhenCalled
{
    CWaitHandle* handle;
    void operator()() const { handle->Set(); }
    bool operator==(const SetWhenCalled&) const = default;
};

// A function object whose copies can be made to fail, as when memory runs out.
struct FailingCopy
{
    // Shared by a FailingCopy and every copy of it, so setting the flag through the source makes
    // every later copy throw, including copies made inside a delegate.
    std::shared_ptr<bool> failCopies = std::make_shared<bool>(false);
    int id = 0;
    FailingCopy() = default;
    explicit FailingCopy(int i) : id(i) {}
    FailingCopy(const FailingCopy& other) : failCopies(other.failCopies), id(other.id)
    {
        // Throws only once failCopies is set, so the first delegate can still be built from
        // source.
        if (*failCopies)
            throw std::bad_alloc();
    }
    void operator()(int) const {}
};

TEST(Functor, CallsTheBoundTarget)
{
    Recorder r;
    IntSink member(&r, &Recorder::Note);
    member(7);
    EXPECT_EQ(r.log, "note7;");

    IntSink constMember(&r, &Recorder::Peek);
    constMember(3);
    EXPECT_EQ(r.peeked, 3);

    IntSink free(&FreeSink);
    free(11);
    EXPECT_EQ(g_freeValue, 11);

    int seen = 0;
    IntSink lambda([&seen](int v) { seen = v; });
    lambda(5);
    EXPECT_EQ(seen, 5);

    Completion completion(&r, &Recorder::Complete);
    completion(995u, -1, &r);
    // The log keeps the earlier "note7;" entry, so the completion appended to the same Recorder.
    EXPECT_EQ(r.log, "note7;995,-1,self;");

    CFunctor<void, CTypeList<std::string&, CNullType>> byReference(&r, &Recorder::Append);
    std::string payload = "ping";
    byReference(payload);
    EXPECT_EQ(payload, "ping!");

    CWaitHandle handle(false, false);
    Action setter(SetWhenCalled{&handle});
    setter();
    // Wait(0) returns at once; true means the stored function object ran and set the handle.
    EXPECT_TRUE(handle.Wait(0));
}

TEST(Functor, EmptyDelegates)
{
    Action empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty);

    Action copy(empty);
    EXPECT_TRUE(copy.IsEmpty());

    auto token = std::make_shared<int>(0);
    Action bound([token] {});
    // One reference is held by token, the other by the lambda copy inside bound.
    EXPECT_EQ(token.use_count(), 2);
    bound = empty;
    EXPECT_TRUE(bound.IsEmpty());
    EXPECT_EQ(token.use_count(), 1) << "the bound object is deleted";
}

TEST(Functor, CopiesOwnSeparateObjects)
{
    int calls = 0;
    // The mutable counter n lives in the closure, so each delegate holding a copy counts on its
    // own.
    auto counter = [&calls, n = 0]() mutable { calls = ++n; };
    Action original(counter);
    original();
    original();
    Action copy(original);
    copy();
    EXPECT_EQ(calls, 3) << "the copy starts from the original's state";
    original();
    // The original stood at 2 when copied, so its next call yields 3 again, not 4: the copy's
    // increment happened in a separate closure.
    EXPECT_EQ(calls, 3) << "and then goes its own way";
}

TEST(Functor, Equality)
{
    Recorder a, b;
    CWaitHandle h1(false, false), h2(false, false);
    int captured = 0;
    const auto lambda = [&captured](int v) { captured = v; };
    const auto stateless = [](int) {};
    struct Case
    {
        const char* name;
        IntSink left, right;
        bool equal;
    };
    // Function objects compare equal only when they provide ==, as SetWhenCalled does; a lambda
    // without == is unequal even to a copy of itself, the stateless lambda is expected to match
    // its own closure, and targets of different kinds never match.
    const Case cases[] = {
        {"both empty", IntSink(), IntSink(), true},
        {"empty and bound", IntSink(), IntSink(&a, &Recorder::Note), false},
        {"bound and empty", IntSink(&a, &Recorder::Note), IntSink(), false},
        {"same object, same member", IntSink(&a, &Recorder::Note), IntSink(&a, &Recorder::Note), true},
        {"other object, same member", IntSink(&a, &Recorder::Note), IntSink(&b, &Recorder::Note), false},
        {"same object, other member", IntSink(&a, &Recorder::Note), IntSink(&a, &Recorder::Other), false},
        {"const member, same object", IntSink(&a, &Recorder::Peek), IntSink(&a, &Recorder::Peek), true},
        {"same free function", IntSink(&FreeSink), IntSink(FreeSink), true},
        {"other free function", IntSink(&FreeSink), IntSink(&OtherFreeSink), false},
        {"member and free function", IntSink(&a, &Recorder::Note), IntSink(&FreeSink), false},
        {"function objects without ==", IntSink(lambda), IntSink(lambda), false},
        {"stateless lambda, same closure", IntSink(stateless), IntSink(stateless), true},
        {"free function and function object", IntSink(&FreeSink), IntSink(lambda), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(IntSink(c.left) == c.right, c.equal) << "copies compare like their sources";
    }

    // SetWhenCalled's defaulted == compares the handle pointer, so delegates setting the same
    // handle are equal.
    EXPECT_TRUE(Action(SetWhenCalled{&h1}) == Action(SetWhenCalled{&h1}));
    EXPECT_FALSE(Action(SetWhenCalled{&h1}) == Action(SetWhenCalled{&h2}));
}

TEST(Functor, SelfAssignmentKeepsTheTarget)
{
    Recorder r;
    IntSink d(&r, &Recorder::Note);
    IntSink& alias = d;
    // Assigning through an alias is self-assignment; d must stay bound and still equal a fresh
    // delegate of the same object and member.
    d = alias;
    d(1);
    EXPECT_EQ(r.log, "note1;");
    EXPECT_TRUE(d == IntSink(&r, &Recorder::Note));
}

TEST(Functor, FailedCopyLeavesTheTargetAsItWas)
{
    Recorder r;
    IntSink target(&r, &Recorder::Note);
    FailingCopy source(42);
    // Built while failCopies is still false.
    IntSink failing(source);
    *source.failCopies = true;

    // Assignment must copy failing's FailingCopy, which now throws; target has to keep its old
    // binding, as the call below shows.
    EXPECT_THROW(target = failing, std::bad_alloc);
    target(2);
    EXPECT_EQ(r.log, "note2;");
    EXPECT_THROW(IntSink copy(failing), std::bad_alloc);
}

TEST(Functor, ReleaseResetAndSwap)
{
    Recorder a, b;
    IntSink first(&a, &Recorder::Note);
    IntSink second(&b, &Recorder::Note);

    // Swap exchanges targets: first now calls b and second calls a.
    first.Swap(second);
    first(1);
    second(2);
    EXPECT_EQ(a.log, "note2;");
    EXPECT_EQ(b.log, "note1;");

    // Release hands the held Impl to the caller, who owns and deletes it, and leaves first empty;
    // the Impl is still callable on its own.
    std::unique_ptr<IntSink::Impl> released(first.Release());
    EXPECT_TRUE(first.IsEmpty());
    (*released)(3);
    EXPECT_EQ(b.log, "note1;note3;");

    IntSink::Impl* raw = released.release();
    // Reset takes ownership of raw; unique_ptr::release above gave it up, so it is deleted only
    // once.
    first.Reset(raw);
    first.Reset(raw); // the same object again: kept, not deleted
    first(4);
    EXPECT_EQ(b.log, "note1;note3;note4;");
    first.Reset();
    EXPECT_TRUE(first.IsEmpty());

    // Moving transfers the target and leaves second empty.
    IntSink moved(std::move(second));
    EXPECT_TRUE(second.IsEmpty());
    moved(5);
    EXPECT_EQ(a.log, "note2;note5;");
}

} // namespace
