// The class table on its own: this test links the core library and nothing else
// of the stack, so it also shows that the core needs no class it can create.
#include "ndx/nodrixqos/core/tvClassFactory.h"

#include <gtest/gtest.h>

#include "ndx/nodrixqos/core/tvIUnknown.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"

namespace {

constexpr int32_t kWidgetId = 30001;
constexpr int32_t kUnusedId = 30002;

struct Widget : tvCObject<tvIUnknown> {};
struct Gadget : tvCObject<tvIUnknown> {};

tvIUnknown* makeWidget() { return new Widget(); }
tvIUnknown* makeGadget() { return new Gadget(); }

TEST(ClassTable, CreatesOnlyWhatWasRegisteredAndKeepsTheFirstCreatorOfAnId) {
  EXPECT_EQ(tvCreateObject(kWidgetId), nullptr);
  tvSmartPtr<> nothing;
  EXPECT_FALSE(nothing.CreateInstance(kWidgetId));

  EXPECT_FALSE(tvRegisterClass(kWidgetId, nullptr));
  EXPECT_TRUE(tvRegisterClass(kWidgetId, &makeWidget));
  EXPECT_TRUE(tvRegisterClass(kWidgetId, &makeWidget)) << "registering again changes nothing";
  EXPECT_FALSE(tvRegisterClass(kWidgetId, &makeGadget)) << "an id keeps its first class";

  tvSmartPtr<Widget> widget;
  ASSERT_TRUE(widget.CreateInstance(kWidgetId));
  EXPECT_EQ(widget->RefCount(), 1);
  tvSmartPtr<Gadget> gadget;
  EXPECT_FALSE(gadget.CreateInstance(kWidgetId)) << "a widget is not a gadget";
  EXPECT_EQ(tvCreateObject(kUnusedId), nullptr);
}

}  // namespace
