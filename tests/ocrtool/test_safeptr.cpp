// CSafePtr's ownership rule, watched through a reference-counting object.

#include <gtest/gtest.h>

#include <stdexcept>

#include "SharedTools/SafePtr.h"

namespace {

/// A reference-counted object that records how it was used.
struct Counted {
	unsigned long AddRef()
	{
		++adds;
		return ++references;
	}
	// Reaching zero deletes nothing here: the objects are locals of the tests, so their counters
	// can still be read after a holder has let go.
	unsigned long Release()
	{
		++releases;
		return --references;
	}

	long references = 1;   // the reference its maker owns
	int adds = 0;
	int releases = 0;
};

/// Stands for an engine operation that hands out a new reference.
void handOut(Counted* object, Counted** out)
{
	// The reference is added here on the receiver's behalf. A holder that added another one when
	// filled would show { 3, 2, 0 } instead of { 2, 1, 0 }.
	object->AddRef();
	*out = object;
}

struct Counts {
	long references;
	int adds;
	int releases;
};

// Checks adds and releases as well as the balance: { 1, 0, 0 } and { 1, 1, 1 } have the same
// reference count, but only the second took a reference and gave it back.
void expectCounts(const Counted& object, Counts expected)
{
	EXPECT_EQ(object.references, expected.references);
	EXPECT_EQ(object.adds, expected.adds);
	EXPECT_EQ(object.releases, expected.releases);
}

TEST(CSafePtrTest, EachWayOfTakingAnObjectEndsWithItsReferenceReleased)
{
	struct Case {
		const char* name;
		// The holders are locals of the lambda, so they are already destroyed when the call
		// returns and the loop can check the final balance.
		void (*use)(Counted& object);
	};
	const Case cases[] = {
		{ "constructed from a pointer",
		  [](Counted& o) {
			  CSafePtr<Counted> p(&o);
			  expectCounts(o, { 2, 1, 0 });
		  } },
		{ "assigned a pointer",
		  [](Counted& o) {
			  CSafePtr<Counted> p;
			  p = &o;
			  expectCounts(o, { 2, 1, 0 });
		  } },
		{ "filled through GetBuffer",
		  [](Counted& o) {
			  CSafePtr<Counted> p;
			  handOut(&o, p.GetBuffer());
			  expectCounts(o, { 2, 1, 0 });
		  } },
		{ "filled through operator&",
		  [](Counted& o) {
			  CSafePtr<Counted> p;
			  handOut(&o, &p);
			  EXPECT_EQ(static_cast<Counted*>(p), &o);
			  expectCounts(o, { 2, 1, 0 });
		  } },
		{ "copied holder",
		  [](Counted& o) {
			  CSafePtr<Counted> p(&o);
			  CSafePtr<Counted> q(p);
			  expectCounts(o, { 3, 2, 0 });
		  } },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Counted object;
		c.use(object);
		EXPECT_EQ(object.references, 1) << "the maker's reference is all that is left";
		EXPECT_EQ(object.adds, object.releases);
	}
}

TEST(CSafePtrTest, GetBufferReleasesTheHeldObjectFirst)
{
	// Declared before the holder, so they outlive it: locals are destroyed in reverse order, and
	// the holder's last Release still reaches a live object.
	Counted first, second;
	CSafePtr<Counted> p(&first);
	Counted** buffer = p.GetBuffer();
	expectCounts(first, { 1, 1, 1 });
	EXPECT_EQ(*buffer, nullptr);
	EXPECT_EQ(static_cast<Counted*>(p), nullptr);

	handOut(&second, buffer);
	EXPECT_EQ(p.operator->(), &second);
	expectCounts(second, { 2, 1, 0 });
}

TEST(CSafePtrTest, AssignmentChangesCountsOnlyWhenThePointerChanges)
{
	Counted first, second;
	CSafePtr<Counted> p(&first);

	// A redundant AddRef and Release pair would keep the balance at 2 but show as { 2, 2, 1 }.
	p = &first;
	expectCounts(first, { 2, 1, 0 });

	p = &second;
	expectCounts(first, { 1, 1, 1 });
	expectCounts(second, { 2, 1, 0 });

	p = nullptr;
	expectCounts(second, { 1, 1, 1 });
	EXPECT_EQ(static_cast<Counted*>(p), nullptr);

	p = nullptr;
	expectCounts(second, { 1, 1, 1 });
}

TEST(CSafePtrTest, CopyAssignmentKeepsOneReferencePerHolder)
{
	Counted object;
	CSafePtr<Counted> p(&object);
	CSafePtr<Counted> q;
	q = p;
	expectCounts(object, { 3, 2, 0 });
	q = p;
	expectCounts(object, { 3, 2, 0 });
	q = q;
	expectCounts(object, { 3, 2, 0 });
}

TEST(CSafePtrTest, HolderLeftByAnExceptionReleasesItsReference)
{
	Counted object;
	try {
		CSafePtr<Counted> p;
		handOut(&object, &p);
		throw std::runtime_error("step failed");
	} catch (const std::runtime_error&) {
	}
	// Unwinding destroys the holder before the handler is entered, so the count is 1 + 1 - 1 = 1
	// by now.
	expectCounts(object, { 1, 1, 1 });
}

} // namespace
