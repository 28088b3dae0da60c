#pragma once
// Delegates: owning, copyable, comparable callables used for every callback in the system.
//
// A MoxFunctor::CFunctor<R, TList> holds one heap object (a CFunctorImpl) bound to a member
// function of an object or to a function object / free function. Copying clones that object,
// so every copy owns its own binding; comparing asks the bound objects whether they bind the
// same target. The argument list is a MoxTypeList chain:
//     CFunctor<void, CTypeList<DWORD, CTypeList<void*, CNullType>>>   is a delegate of void(DWORD, void*)
// CDelegate<void (*)(DWORD, void*)> names that same type through the function type.

#include <cassert>
#include <concepts>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace MoxTypeList
{

struct CNullType
{};

template <class THead, class TTail>
struct CTypeList
{
    using Head = THead;
    using Tail = TTail;
};

template <class... Ts>
struct MakeTypeList
{
    using Type = CNullType;
};

template <class T, class... Ts>
struct MakeTypeList<T, Ts...>
{
    using Type = CTypeList<T, typename MakeTypeList<Ts...>::Type>;
};

// TypeList<A1, A2> is CTypeList<A1, CTypeList<A2, CNullType>>.
template <class... Ts>
using TypeList = typename MakeTypeList<Ts...>::Type;

} // namespace MoxTypeList

namespace MoxFunctor
{

namespace Detail
{

template <class... Ts>
struct Pack
{};

// The argument list as a parameter pack, front to back.
template <class TList, class... Done>
struct PackOf;

template <class... Done>
struct PackOf<MoxTypeList::CNullType, Done...>
{
    using Type = Pack<Done...>;
};

template <class H, class T, class... Done>
struct PackOf<MoxTypeList::CTypeList<H, T>, Done...> : PackOf<T, Done..., H>
{};

template <class R, class P>
class CallSlot;

template <class R, class... Args>
class CallSlot<R, Pack<Args...>>
{
public:
    virtual R operator()(Args... args) = 0;

    // A delegate calls its object through one of these: the bound type's own entry when the
    // delegate made the object, the virtual call otherwise. Calling through a plain function
    // pointer held in the delegate saves the look-up in the object's table on every call.
    using Invoker = R (*)(CallSlot&, Args...);
    static R CallVirtual(CallSlot& slot, Args... args) { return slot(std::forward<Args>(args)...); }

protected:
    ~CallSlot() = default;
};

// Implements the call slot of Base by forwarding to Derived::Invoke.
template <class Derived, class Base, class R, class P>
class CallOverride;

template <class Derived, class Base, class R, class... Args>
class CallOverride<Derived, Base, R, Pack<Args...>> : public Base
{
public:
    R operator()(Args... args) override { return static_cast<Derived&>(*this).Invoke(std::forward<Args>(args)...); }

    static R CallDirect(CallSlot<R, Pack<Args...>>& slot, Args... args)
    {
        return static_cast<Derived&>(slot).Invoke(std::forward<Args>(args)...);
    }
};

template <class F, class R, class P>
inline constexpr bool kInvocable = false;

template <class F, class R, class... Args>
inline constexpr bool kInvocable<F, R, Pack<Args...>> = std::is_invocable_r_v<R, F&, Args...>;

} // namespace Detail

// The abstract bound callable: call, clone, equality test and the virtual destructor.
template <class R, class TList>
class CFunctorImpl : public Detail::CallSlot<R, typename Detail::PackOf<TList>::Type>
{
public:
    CFunctorImpl() = default;
    virtual ~CFunctorImpl() = default;

    // A new heap object of the same dynamic type bound to the same target.
    virtual CFunctorImpl* Clone() const = 0;
    // True when other binds the same target.
    virtual bool IsEqual(const CFunctorImpl& other) const = 0;

protected:
    CFunctorImpl(const CFunctorImpl&) = default;
    CFunctorImpl& operator=(const CFunctorImpl&) = default;
};

// Binds an object pointer (not owned) and one of its member functions.
template <class ParentFunctor, class PointerToObj, class PointerToMemFn>
class CMemFunHandler final
    : public Detail::CallOverride<CMemFunHandler<ParentFunctor, PointerToObj, PointerToMemFn>,
                                  typename ParentFunctor::Impl, typename ParentFunctor::ResultType,
                                  typename ParentFunctor::ArgPack>
{
    using Impl = typename ParentFunctor::Impl;

public:
    CMemFunHandler(const PointerToObj& object, PointerToMemFn memFn) : m_object(object), m_memFn(memFn) {}

    Impl* Clone() const override { return new CMemFunHandler(*this); }

    bool IsEqual(const Impl& other) const override
    {
        if (typeid(other) != typeid(*this))
            return false;
        const auto& that = static_cast<const CMemFunHandler&>(other);
        return m_object == that.m_object && m_memFn == that.m_memFn;
    }

    template <class... A>
    typename ParentFunctor::ResultType Invoke(A&&... args)
    {
        return ((*m_object).*m_memFn)(std::forward<A>(args)...);
    }

private:
    PointerToObj m_object;
    PointerToMemFn m_memFn;
};

// Binds a free-function pointer or a function object, held by value. Function objects compare
// with their operator== (a lambda without captures through its function pointer); those without
// one never compare equal, not even to their own copies.
template <class ParentFunctor, class Fun>
class CFunctorHandler final
    : public Detail::CallOverride<CFunctorHandler<ParentFunctor, Fun>, typename ParentFunctor::Impl,
                                  typename ParentFunctor::ResultType, typename ParentFunctor::ArgPack>
{
    using Impl = typename ParentFunctor::Impl;

public:
    template <class F>
    explicit CFunctorHandler(F&& fun) : m_fun(std::forward<F>(fun))
    {}

    Impl* Clone() const override { return new CFunctorHandler(*this); }

    bool IsEqual(const Impl& other) const override
    {
        if constexpr (std::equality_comparable<Fun>)
        {
            if (typeid(other) != typeid(*this))
                return false;
            return m_fun == static_cast<const CFunctorHandler&>(other).m_fun;
        }
        else
        {
            return false;
        }
    }

    template <class... A>
    typename ParentFunctor::ResultType Invoke(A&&... args)
    {
        return m_fun(std::forward<A>(args)...);
    }

private:
    Fun m_fun;
};

// The delegate value; the empty delegate binds nothing.
template <class R = void, class TList = MoxTypeList::CNullType>
class CFunctor
{
public:
    using ResultType = R;
    using ArgList = TList;
    using ArgPack = typename Detail::PackOf<TList>::Type;
    using Impl = CFunctorImpl<R, TList>;

    CFunctor() noexcept = default;

    // Takes ownership of impl (may be null).
    explicit CFunctor(Impl* impl) noexcept : m_impl(impl), m_invoke(impl ? &Impl::CallVirtual : nullptr) {}

    // Binds object->*memFn; the object is not owned and must outlive every copy that is called.
    template <class PointerToObj, class PointerToMemFn>
    requires std::is_member_function_pointer_v<PointerToMemFn> CFunctor(const PointerToObj& object,
                                                                        PointerToMemFn memFn)
        : m_impl(new CMemFunHandler<CFunctor, PointerToObj, PointerToMemFn>(object, memFn)),
          m_invoke(&CMemFunHandler<CFunctor, PointerToObj, PointerToMemFn>::CallDirect)
    {}

    // Binds a copy of a free-function pointer or a function object.
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CFunctor> && !std::is_pointer_v<std::remove_cvref_t<F>> &&
             Detail::kInvocable<std::decay_t<F>, R, ArgPack>) CFunctor(F&& fun)
        : m_impl(new CFunctorHandler<CFunctor, std::decay_t<F>>(std::forward<F>(fun))),
          m_invoke(&CFunctorHandler<CFunctor, std::decay_t<F>>::CallDirect)
    {}

    template <class F>
    requires(std::is_function_v<F>&& Detail::kInvocable<F*, R, ArgPack>) CFunctor(F* fun)
        : m_impl(new CFunctorHandler<CFunctor, F*>(fun)), m_invoke(&CFunctorHandler<CFunctor, F*>::CallDirect)
    {
        assert(fun != nullptr);
    }

    // A clone has the dynamic type of its source, so the source's entry serves it as well.
    CFunctor(const CFunctor& other) : m_impl(other.m_impl ? other.m_impl->Clone() : nullptr), m_invoke(other.m_invoke)
    {}
    CFunctor(CFunctor&& other) noexcept
        : m_impl(std::exchange(other.m_impl, nullptr)), m_invoke(std::exchange(other.m_invoke, nullptr))
    {}

    // The clone is made before the old object is deleted: self-assignment is safe, and a failed
    // clone leaves this delegate as it was.
    CFunctor& operator=(const CFunctor& other)
    {
        Impl* clone = other.m_impl ? other.m_impl->Clone() : nullptr;
        delete std::exchange(m_impl, clone);
        m_invoke = other.m_invoke;
        return *this;
    }

    CFunctor& operator=(CFunctor&& other) noexcept
    {
        if (this != &other)
        {
            delete std::exchange(m_impl, std::exchange(other.m_impl, nullptr));
            m_invoke = std::exchange(other.m_invoke, nullptr);
        }
        return *this;
    }

    ~CFunctor() { delete m_impl; }

    bool IsEmpty() const noexcept { return m_impl == nullptr; }
    explicit operator bool() const noexcept { return m_impl != nullptr; }

    // Calls the target. Calling an empty delegate is a caller's error (asserted in debug builds);
    // callers that may hold one test IsEmpty first.
    template <class... A>
    R operator()(A&&... args) const
    {
        assert(m_impl != nullptr && "call of an empty delegate");
        return m_invoke(*m_impl, std::forward<A>(args)...);
    }

    // Hands the bound object to the caller; the delegate becomes empty.
    Impl* Release() noexcept
    {
        m_invoke = nullptr;
        return std::exchange(m_impl, nullptr);
    }

    // Installs impl, deleting the previous object unless it is the same one.
    void Reset(Impl* impl = nullptr) noexcept
    {
        if (impl == m_impl)
            return;
        delete std::exchange(m_impl, impl);
        m_invoke = impl ? &Impl::CallVirtual : nullptr;
    }

    void Swap(CFunctor& other) noexcept
    {
        std::swap(m_impl, other.m_impl);
        std::swap(m_invoke, other.m_invoke);
    }
    friend void swap(CFunctor& a, CFunctor& b) noexcept { a.Swap(b); }

    // Two empty delegates are equal; an empty one equals no bound one; otherwise the bound
    // objects decide.
    friend bool operator==(const CFunctor& a, const CFunctor& b)
    {
        if (a.m_impl == nullptr || b.m_impl == nullptr)
            return a.m_impl == b.m_impl;
        return a.m_impl->IsEqual(*b.m_impl);
    }

private:
    Impl* m_impl = nullptr;
    typename Impl::Invoker m_invoke = nullptr;
};

namespace Detail
{

template <class T>
struct DelegateOf;

template <class R, class... Args>
struct DelegateOf<R (*)(Args...)>
{
    using Type = CFunctor<R, MoxTypeList::TypeList<Args...>>;
};

template <class R, class... Args>
struct DelegateOf<R(Args...)> : DelegateOf<R (*)(Args...)>
{};

} // namespace Detail

} // namespace MoxFunctor

// The delegate named through its function-pointer type: CDelegate<void (*)(DWORD, int, void*)>
// is MoxFunctor::CFunctor<void, TypeList<DWORD, int, void*>>. A plain function type works too.
template <class FunctionPointer>
using CDelegate = typename MoxFunctor::Detail::DelegateOf<FunctionPointer>::Type;
