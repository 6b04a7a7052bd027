/*
 * Tests the descriptor layer on generated records such as Disk, Tree and Bag, comparing what typed
 * C++ code sees with what the type-erased operations see at the same addresses. The cases cover
 * field layout, tags, cache slots, record lists and boxes, interface and "any" holders, container
 * operations, codec hooks and the scheme and name tables. Many expectations rest on deep copies: a
 * copy is changed and the original must stay as it was. The mid-size list test also asks the
 * kernel about page state through mincore and msync, so it depends on how list blocks are mapped
 * and freed.
 */
#include "rt/type.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rt/rt_test.h"

namespace rt_test {
namespace {

// Every table the generator emits is constinit; this is checked again here
// through constant evaluation of the descriptor addresses.
static_assert(rt::TypeOf<Disk>() == &kDiskType);

TEST(TypeTest, RecordFieldsInDeclarationOrder) {
  const rt::Type* t = rt::TypeOf<Disk>();
  ASSERT_EQ(t->kind, rt::Kind::kStruct);
  EXPECT_EQ(t->name, "Disk");
  EXPECT_EQ(t->String(), "rt_test.Disk");
  // The embedded Device counts as one field; its own fields are not flattened into Disk's array.
  ASSERT_EQ(t->num_fields, 3u);
  EXPECT_EQ(t->fields[0].name, "Device");
  EXPECT_TRUE(t->fields[0].embedded());
  EXPECT_TRUE(t->fields[0].exported());
  EXPECT_EQ(t->fields[0].type, &kDeviceType);
  EXPECT_EQ(t->fields[1].name, "CapacityKB");
  EXPECT_EQ(t->fields[1].Tag("json"), "capacityInKB");
  EXPECT_EQ(t->fields[2].type->String(), "[]int32");
  EXPECT_FALSE(kDynamicDataType.fields[0].exported());
}

// Field::Addr must agree with the compiler's own layout, both for a plain member and for a base
// class.
TEST(TypeTest, FieldStorageReachesMembersAndBases) {
  Disk d;
  d.CapacityKB = 7;
  d.Key = 3;
  d.dynamicType = "x";
  const rt::Type* t = rt::TypeOf<Disk>();
  EXPECT_EQ(*static_cast<int64_t*>(t->fields[1].Addr(&d)), 7);
  void* dev = t->fields[0].Addr(&d);
  EXPECT_EQ(dev, static_cast<Device*>(&d));
  // Key is reached in two steps, first to the Device base and then to its field, because Disk's
  // array does not list it.
  EXPECT_EQ(*static_cast<int32_t*>(kDeviceType.fields[1].Addr(dev)), 3);
  // Disk's only embedded record is Device, so this search has to go down two levels.
  EXPECT_EQ(rt::Upcast(t, &d, &kDynamicDataType), static_cast<DynamicData*>(&d));
  EXPECT_EQ(rt::Upcast(t, &d, &kNicType), nullptr);
}

TEST(TypeTest, TagLookup) {
  const rt::Field& f = kDynamicDataType.fields[0];
  EXPECT_EQ(f.Tag("json"), "dynamicType,omitempty");
  EXPECT_EQ(f.Tag("xml"), "dynamicType,omitempty");
  std::string v;
  // The tag is well formed but lacks this key, so the scan runs to its end and reports absence.
  EXPECT_FALSE(f.LookupTag("yaml", &v));
  // The rows cover an escaped quote, an empty value that still counts as found, leading spaces
  // before an earlier pair, a value with no closing quote, and a bare word. In the last, "bad" is
  // followed by a space, not a colon, so the scan stops before it reaches the json pair.
  struct Case {
    std::string_view tag, key, value;
    bool found;
  } cases[] = {
      {R"(json:"a\"b")", "json", "a\"b", true},
      {R"(json:"" xml:"x")", "json", "", true},
      {R"(  xml:"x"   json:"-,")", "json", "-,", true},
      {R"(json:"unterminated)", "json", "", false},
      {R"(bad json:"x")", "json", "", false},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(rt::LookupTag(c.tag, c.key, &got), c.found) << c.tag;
    EXPECT_EQ(got, c.value) << c.tag;
  }
}

// Compares the names and flag bits stored in each Field with the expected split of its tag.
// "Skipped" and "Dash" show why the bits are needed: the first has an empty JSON name and the skip
// bit, the second is really named "-" and has no skip bit.
TEST(TypeTest, TagsSplitByTheGenerator) {
  struct Case {
    std::string_view field, json_name, xml_name;
    uint16_t tags;
  } cases[] = {
      {"Plain", "", "", 0},
      {"Named", "n", "x", rt::kJsonTag | rt::kJsonOmitEmpty | rt::kJsonString | rt::kXmlTag | rt::kXmlAttr},
      {"Skipped", "", "", rt::kJsonTag | rt::kJsonSkip | rt::kXmlTag | rt::kXmlSkip},
      {"Dash", "-", "", rt::kJsonTag | rt::kXmlTag | rt::kXmlCharData},
      {"Inline", "", "t", rt::kJsonTag | rt::kJsonInline | rt::kXmlTag | rt::kXmlTypeAttr | rt::kXmlOmitEmpty},
      {"Odd", "j", "", rt::kJsonTag},
  };
  // Must be fatal, because the loop uses one index for both the cases and the fields.
  ASSERT_EQ(kTaggedType.num_fields, std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const rt::Field& f = kTaggedType.fields[i];
    const Case& c = cases[i];
    EXPECT_EQ(f.name, c.field);
    EXPECT_EQ(f.json_name, c.json_name) << c.field;
    EXPECT_EQ(f.xml_name, c.xml_name) << c.field;
    EXPECT_EQ(f.tags, c.tags) << c.field;
  }
}

// A slot's number is drawn from a process-wide counter, so which slots overflow depends on what
// ran before. With kCacheSlots + 2 slots, at least two must use the shared table in any order of
// tests.
TEST(TypeTest, CacheSlotsAreSeparateAndOutlastThePool) {
  // More slots than every Type has room for: the last ones use the shared table.
  static constinit const rt::CacheSlot slots[rt::kCacheSlots + 2];
  int values[rt::kCacheSlots + 2] = {};
  for (size_t i = 0; i < std::size(slots); i++) {
    // The first Get also draws the slot's number; nothing has been stored under it yet.
    EXPECT_EQ(slots[i].Get(&kDiskType), nullptr) << i;
    EXPECT_EQ(slots[i].Put(&kDiskType, &values[i]), &values[i]) << i;
  }
  int other = 0;
  for (size_t i = 0; i < std::size(slots); i++) {
    EXPECT_EQ(slots[i].Get(&kDiskType), &values[i]) << i;
    // An entry belongs to a slot and a type together, so filling it for Disk leaves it empty for
    // Nic.
    EXPECT_EQ(slots[i].Get(&kNicType), nullptr) << i;
    // The first value stays.
    EXPECT_EQ(slots[i].Put(&kDiskType, &other), &values[i]) << i;
  }
}

// Tree holds itself both through a list (Children) and through a box (Parent), so each copy or
// comparison here recurses through the element's descriptor.
TEST(TypeTest, ListsAndBoxesOfRecordsCopyCompareAndGrow) {
  Tree t;
  t.Name = "root";
  for (int i = 0; i < 9; i++) t.Children.emplace_back().Name = "c" + std::to_string(i);
  t.Children[3].Children.push_back(Tree());
  ASSERT_EQ(t.Children.size(), 9u);
  EXPECT_EQ(t.Children[8].Name, "c8");
  Tree copy = t;
  EXPECT_EQ(copy, t);
  // Changes a grandchild in the copy only; a shared child list would keep the two trees equal.
  copy.Children[3].Children[0].Name = "deep";
  EXPECT_NE(copy, t);
  copy.Children.resize(2);
  EXPECT_EQ(copy.Children.size(), 2u);
  // Shrinking drops elements from the back, so c0 and c1 remain.
  EXPECT_EQ(copy.Children.back().Name, "c1");
  Tree moved = std::move(copy);
  EXPECT_EQ(moved.Children.size(), 2u);
  EXPECT_TRUE(copy.Children.empty());  // NOLINT: moved-from lists are empty
  // Through the descriptor, as the codecs use it.
  const rt::Type* lt = kTreeType.fields[2].type;
  ASSERT_EQ(lt->kind, rt::Kind::kSlice);
  EXPECT_EQ(lt->elem, &kTreeType);
  // Growing from 2 to 4 keeps c0 and c1 and adds zero trees at positions 2 and 3.
  lt->seq->resize(&moved.Children, 4);
  EXPECT_EQ(lt->seq->size(&moved.Children), 4u);
  EXPECT_EQ(static_cast<Tree*>(lt->seq->at(&moved.Children, 1))->Name, "c1");
  EXPECT_EQ(moved.Children[3].Name, "");

  // Boxes: deep copies, compared by content, set and cleared through the descriptor.
  Tree leaf;
  leaf.Parent.emplace().Name = "p";
  leaf.Parent->Parent.emplace().Name = "pp";
  Tree leaf2 = leaf;
  EXPECT_EQ(leaf2, leaf);
  leaf2.Parent->Parent->Name = "other";
  EXPECT_NE(leaf2, leaf);
  EXPECT_EQ(leaf.Parent->Parent->Name, "pp");
  const rt::Type* bt = kTreeType.fields[1].type;
  ASSERT_EQ(bt->kind, rt::Kind::kPointer);
  EXPECT_TRUE(bt->ptr->has(&leaf2.Parent));
  // Clears the box knowing only its descriptor; the typed has_value() must then see it empty.
  bt->ptr->reset(&leaf2.Parent);
  EXPECT_FALSE(leaf2.Parent.has_value());
  static_cast<Tree*>(bt->ptr->emplace(&leaf2.Parent))->Name = "again";
  EXPECT_EQ(leaf2.Parent->Name, "again");
  leaf2.Parent.emplace(leaf);  // a copy of a whole tree
  // The box now holds a copy of leaf, so the steps go from that copy to "p" and then to "pp".
  EXPECT_EQ(leaf2.Parent->Parent->Parent->Name, "pp");
  leaf2.Parent.emplace();  // the held tree gives way to a zero one
  EXPECT_EQ(leaf2.Parent->Name, "");
  EXPECT_FALSE(leaf2.Parent->Parent.has_value());
}

// Lists of megabytes live in mappings of their own, reserved ahead; they
// grow, copy, move and shrink as small ones do.
TEST(TypeTest, LargeListsGrowCopyAndMove) {
  constexpr size_t kCount = (size_t{2} << 20) / sizeof(Tree);  // well past the size a list is mapped from
  // These names are too long for the in-object buffer of common std::string implementations, so
  // moving elements must carry heap memory along correctly.
  auto name = [](size_t i) { return "wendrel-" + std::to_string(i) + "-with-a-name-on-the-heap"; };
  auto check = [&](const rt::List<Tree>& list, size_t n) {
    // A failed ASSERT returns from this lambda only; the test body goes on.
    ASSERT_EQ(list.size(), n);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(list[i].Name, name(i)) << i;
  };
  rt::List<Tree> big;
  for (size_t i = 0; i < kCount; i++) big.emplace_back().Name = name(i);
  big[7].Children.emplace_back().Name = "inner";
  check(big, kCount);

  // A copy is sized to its source; growing past that moves it once more.
  rt::List<Tree> copy = big;
  EXPECT_EQ(copy, big);
  size_t cap = copy.capacity();
  ASSERT_GE(cap, kCount);
  // The bound is inclusive: filling up to index cap makes cap + 1 elements, one more than fits,
  // which forces exactly the growth checked next.
  for (size_t i = kCount; i <= cap; i++) copy.emplace_back().Name = name(i);
  EXPECT_GT(copy.capacity(), cap);
  check(copy, cap + 1);
  // The nested list must survive both the copy and the later growth.
  EXPECT_EQ(copy[7].Children[0].Name, "inner");

  big = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT: moved-from lists are empty
  check(big, cap + 1);
  // Shrinks far below the capacity; the first three elements must keep their names.
  big.resize(3);
  check(big, 3);
  rt::List<Tree> small = big;  // a short copy of a mapped list is a heap block again
  EXPECT_EQ(small, big);
  // Replaces the contents of the large list with those of the small one.
  big = std::move(small);
  check(big, 3);
  big.clear();
  EXPECT_TRUE(big.empty());
}

// Lists of a few hundred kilobytes live in mappings of their own without a
// reservation ahead; a block freed and asked for again is reused while still
// backed, and one freed on a thread that then exits is returned to the system.
TEST(TypeTest, MidSizeListsGrowReuseAndFreeAcrossThreads) {
  constexpr size_t kBytes = size_t{256} << 10;
  // Rounds down, so kCount trees take at most 256 KiB.
  constexpr size_t kCount = kBytes / sizeof(Tree);
  auto name = [](size_t i) { return "wendrel-" + std::to_string(i); };
  auto fill = [&](rt::List<Tree>& list, size_t n) {
    // Starts at the current size, so it tops up a list that already has elements.
    for (size_t i = list.size(); i < n; i++) list.emplace_back().Name = name(i);
  };
  auto check = [&](const rt::List<Tree>& list, size_t n) {
    ASSERT_EQ(list.size(), n);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(list[i].Name, name(i)) << i;
  };
  // True when every page of the block is in memory. mincore fills one byte per page, with the
  // lowest bit set for a resident page; the count rounds up, so 4097 bytes need two entries. It
  // fails for an address that is not page-aligned, so a block that does not start on a page
  // boundary also gives false.
  auto resident = [](const void* p, size_t bytes) {
    std::vector<unsigned char> pages((bytes + 4095) / 4096);
    if (mincore(const_cast<void*>(p), bytes, pages.data()) != 0) return false;
    for (unsigned char b : pages) {
      if ((b & 1) == 0) return false;
    }
    return true;
  };

  // Growth from heap blocks across the threshold into mappings, then copy
  // and move.
  rt::List<Tree> grown;
  // Appends without reserving, so the list goes through each smaller block size on the way up.
  fill(grown, kCount);
  grown[5].Children.emplace_back().Name = "inner";
  check(grown, kCount);
  rt::List<Tree> copy = grown;
  EXPECT_EQ(copy, grown);
  rt::List<Tree> moved = std::move(grown);
  check(moved, kCount);
  EXPECT_EQ(moved[5].Children[0].Name, "inner");
  EXPECT_TRUE(grown.empty());  // NOLINT: moved-from lists are empty

  // The block of a list freed here comes back backed to the next list of
  // its size: no page of it faults in again.
  {
    // The inner scope ends this list before the next one asks for a block of the same size.
    rt::List<Tree> first;
    first.reserve(kCount);
    fill(first, kCount);
    check(first, kCount);
  }
  rt::List<Tree> again;
  again.reserve(kCount);
  ASSERT_GE(again.capacity(), kCount);
  // Must come before fill: writing the elements would bring the pages in and hide a block that
  // came back unbacked.
  EXPECT_TRUE(resident(again.data(), kCount * sizeof(Tree)));
  fill(again, kCount);
  check(again, kCount);

  // Freed on a thread that exits: the block is unmapped with the thread.
  rt::List<Tree> away = copy;
  // Address and size are noted before the move, since away is empty afterwards.
  const void* block = away.data();
  const size_t bytes = away.capacity() * sizeof(Tree);
  // The list moves into the closure and then into a local of the thread, so its block is freed
  // there. The lambda is mutable because it moves from its capture. join() returns after the
  // thread's exit cleanup, so the mapping can be probed at once.
  std::thread([list = std::move(away)]() mutable { rt::List<Tree> gone = std::move(list); }).join();
  // msync fails with ENOMEM when the range is not mapped, which probes the address without reading
  // through it.
  EXPECT_NE(msync(const_cast<void*>(block), bytes, MS_ASYNC), 0);
  EXPECT_EQ(errno, ENOMEM);
  // copy has a block of its own, so freeing the other list must not disturb it.
  check(copy, kCount);
}

TEST(TypeTest, KindsByGroupVersion) {
  ASSERT_EQ(kScheme.size, 2u);
  // Sorted by group: the core group ("") first.
  EXPECT_EQ(kScheme.versions[0].group, "");
  EXPECT_EQ(kScheme.versions[1].group, "storage.example.test");
  struct Case {
    std::string_view group, version, kind;
    const rt::Type* type;
    std::string_view list_kind;
    const rt::Type* list;
  } cases[] = {
      {"storage.example.test", "v1", "Disk", &kDiskType, "DiskList", &kDiskListType},
      {"storage.example.test", "v1", "Tree", &kTreeType, "", nullptr},
      {"", "v1", "Nic", &kNicType, "", nullptr},
  };
  for (const Case& c : cases) {
    const rt::GroupVersionKinds* gv = kScheme.Find(c.group, c.version);
    ASSERT_NE(gv, nullptr) << c.kind;
    const rt::KindEntry* k = gv->Find(c.kind);
    ASSERT_NE(k, nullptr) << c.kind;
    EXPECT_EQ(k->type, c.type) << c.kind;
    EXPECT_EQ(k->list_kind, c.list_kind) << c.kind;
    EXPECT_EQ(k->list, c.list) << c.kind;
  }
  // A known group with an unknown version must miss; so must the unknown group on the next line.
  EXPECT_EQ(kScheme.Find("storage.example.test", "v2"), nullptr);
  EXPECT_EQ(kScheme.Find("apps", "v1"), nullptr);
  // Disk is registered, but under another group, so the core group must not find it.
  EXPECT_EQ(kScheme.Find("", "v1")->Find("Disk"), nullptr);
  // The total equals the number of rows above (two storage kinds and one core kind), so no
  // unexpected kind is registered.
  size_t kinds = 0;
  for (const rt::GroupVersionKinds& gv : kScheme) kinds += gv.size;
  EXPECT_EQ(kinds, std::size(cases));
}

TEST(TypeTest, WrittenForms) {
  // The extra parentheses keep the commas in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((rt::TypeOf<std::map<std::string, std::vector<int32_t>>>()->String()), "map[string][]int32");
  EXPECT_EQ(rt::TypeOf<std::optional<int32_t>>()->String(), "*int32");
  EXPECT_EQ((rt::TypeOf<std::array<uint8_t, 3>>()->String()), "[3]uint8");
  EXPECT_EQ(rt::TypeOf<std::vector<uint8_t>>()->String(), "[]uint8");
  EXPECT_EQ(rt::TypeOf<std::vector<uint8_t>>()->kind, rt::Kind::kBytes);
  // long long stores the platform int, so it is written "int" and not "int64".
  EXPECT_EQ(rt::TypeOf<long long>()->String(), "int");
  EXPECT_EQ(rt::TypeOf<rt::Any>()->String(), "interface {}");
  EXPECT_EQ(rt::TypeOf<Color>()->String(), "rt_test.Color");
  EXPECT_EQ(rt::TypeOf<Color>()->ShortName(), "Color");
  EXPECT_EQ(rt::TypeOf<std::vector<Disk>>()->ShortName(), "[]rt_test.Disk");
  // rt::Bool only gives list elements an address of their own; its descriptor is that of bool.
  EXPECT_EQ(rt::TypeOf<std::vector<rt::Bool>>()->elem, rt::TypeOf<bool>());
}

TEST(TypeTest, CompositeIdentityIsUnique) {
  // The descriptor named here and the one in the generated field array must be the same object, or
  // comparing types by pointer would fail.
  EXPECT_EQ(rt::TypeOf<std::vector<int32_t>>(), kDiskType.fields[2].type);
  EXPECT_NE(rt::TypeOf<long long>(), rt::TypeOf<int64_t>());
  // A named scalar has its own descriptor but keeps the kind of the value it wraps.
  EXPECT_EQ(rt::TypeOf<Color>()->kind, rt::Kind::kString);
}

TEST(TypeTest, InterfaceHoldsDerivedRecords) {
  const rt::Type* it = rt::TypeOf<BaseDevice>();
  ASSERT_EQ(it->kind, rt::Kind::kInterface);
  EXPECT_EQ(it->name, "BaseDevice");
  EXPECT_EQ(it->elem, &kDeviceType);
  ASSERT_EQ(it->num_impls, 3u);  // Device, Disk, Nic
  EXPECT_TRUE(rt::Implements(&kDiskType, it));
  EXPECT_FALSE(rt::Implements(&kTreeType, it));
  // Embedding counts in one direction: Device contains DynamicData, so the smaller record cannot
  // stand in for a Device.
  EXPECT_FALSE(rt::Implements(&kDynamicDataType, it));

  BaseDevice dev = Disk{};
  // The arrow reaches the Device part of the held Disk, so the write shows through As<Disk>() as
  // well.
  dev->Key = 5;
  ASSERT_NE(dev.As<Disk>(), nullptr);
  EXPECT_EQ(dev.As<Disk>()->Key, 5);
  // Asking for a type other than the one held gives nullptr, not a conversion.
  EXPECT_EQ(dev.As<Nic>(), nullptr);
  EXPECT_EQ(dev.type(), &kDiskType);

  BaseDevice copy = dev;  // deep copy
  copy->Key = 6;
  EXPECT_EQ(dev->Key, 5);
  EXPECT_EQ(copy.As<Disk>()->Key, 6);
  EXPECT_FALSE(copy == dev);
  copy->Key = 5;
  EXPECT_TRUE(copy == dev);

  // The generic path: a new value of a type chosen by name.
  const rt::Type* nic = kTypes.Find("Nic");
  ASSERT_EQ(nic, &kNicType);
  // Replaces the held Disk with a zero Nic knowing only the descriptors of slot and value.
  void* v = rt::SetNewOfType(it, &copy, nic);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(copy.type(), &kNicType);
  // get() returns the Device view inside the Nic, which is what the arrow uses.
  EXPECT_EQ(copy.get(), static_cast<Device*>(copy.As<Nic>()));
  // Tree does not embed Device, so the call is refused before the slot is changed.
  EXPECT_EQ(rt::SetNewOfType(it, &copy, &kTreeType), nullptr);
  copy.reset();
  EXPECT_FALSE(copy.has_value());
}

TEST(TypeTest, AnyHoldsAnyDescribedValue) {
  rt::Any a = int32_t{5};
  ASSERT_NE(a.As<int32_t>(), nullptr);
  EXPECT_EQ(*a.As<int32_t>(), 5);
  // Types must match exactly; an int32 is not widened to int64.
  EXPECT_EQ(a.As<int64_t>(), nullptr);
  rt::Any b = a;
  EXPECT_TRUE(a == b);
  b = std::string("x");
  EXPECT_EQ(b.type(), &rt::kStringType);
  EXPECT_FALSE(a == b);
  void* n = rt::SetNewOfType(rt::TypeOf<rt::Any>(), &b, &kNicType);
  ASSERT_NE(n, nullptr);
  // With "any" there is no base view, so the pointer returned by the factory is the held value
  // itself.
  EXPECT_EQ(b.value(), n);
}

// Scalars made by type are held in the holder itself: they survive copies,
// moves and the moves of a growing list, and give way to any other value.
TEST(TypeTest, AnyKeepsSmallScalarsThroughMoves) {
  struct Case {
    const rt::Type* type;
    int64_t bits;
  };
  const Case cases[] = {{&rt::kBoolType, 1}, {&rt::kInt32Type, -7}, {&rt::kInt64Type, int64_t{1} << 40},
                        {&rt::kUint8Type, 200}, {&rt::kFloat64Type, 0x400921fb54442d18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->String());
    rt::List<rt::Any> list;
    for (int i = 0; i < 40; i++) {  // enough appends to move the held values a few times
      void* v = rt::SetNewOfType(rt::TypeOf<rt::Any>(), &list.emplace_back(), c.type);
      ASSERT_NE(v, nullptr);
      // Copies only as many bytes as the type has. The comparison below reads the same leading
      // bytes of bits, so the result does not depend on byte order.
      std::memcpy(v, &c.bits, c.type->size);
    }
    for (const rt::Any& a : list) {
      ASSERT_EQ(a.type(), c.type);
      EXPECT_EQ(std::memcmp(a.value(), &c.bits, c.type->size), 0);
    }
    rt::Any copy = list[3];
    EXPECT_TRUE(copy == list[3]);
    // A copy of an in-place value must point into its own holder; the same address would mean it
    // still refers to the source.
    EXPECT_NE(copy.value(), list[3].value());
    rt::Any moved = std::move(copy);
    EXPECT_FALSE(copy.has_value());
    EXPECT_TRUE(moved == list[3]);
    moved = list[5];  // copy-assigned over an in-place value
    EXPECT_TRUE(moved == list[5]);
    // Swaps an in-place scalar for a value of another type, and the next lines move that string
    // over a second scalar.
    list[0] = std::string("a longer string than fits in place");
    EXPECT_EQ(*list[0].As<std::string>(), "a longer string than fits in place");
    list[1] = std::move(list[0]);
    EXPECT_FALSE(list[0].has_value());
    // Fills an emptied holder again with an in-place value; list[3] was never changed and serves
    // as the reference.
    list[0] = std::move(list[2]);
    EXPECT_TRUE(list[0] == list[3]);
    EXPECT_NE(rt::SetNewOfType(rt::TypeOf<rt::Any>(), &list[0], &kNicType), nullptr);
    EXPECT_EQ(list[0].type(), &kNicType);
  }
}

TEST(TypeTest, RecursiveRecordUsesBox) {
  Tree t;
  t.Name = "root";
  t.Children.emplace_back().Name = "kid";
  t.Parent.emplace().Name = "up";
  Tree copy = t;
  EXPECT_EQ(copy, t);
  copy.Parent->Name = "other";
  EXPECT_EQ(t.Parent->Name, "up");
  const rt::Type* pt = kTreeType.fields[1].type;
  EXPECT_EQ(pt->kind, rt::Kind::kPointer);
  EXPECT_EQ(pt->elem, &kTreeType);
  EXPECT_TRUE(pt->ptr->has(&t.Parent));
  pt->ptr->reset(&t.Parent);
  EXPECT_FALSE(t.Parent.has_value());
  auto* fresh = static_cast<Tree*>(pt->ptr->emplace(&t.Parent));
  // The pointer from the erased emplace must be the object that the typed box now holds.
  EXPECT_EQ(fresh, &*t.Parent);
}

TEST(TypeTest, ContainerOps) {
  Bag bag;
  const rt::Type* bt = rt::TypeOf<Bag>();
  // Looks fields up by name, so the test does not depend on Bag's field order. An unknown name
  // records a failure and returns the first field, because a reference has to refer to something.
  auto field = [&](std::string_view name) -> const rt::Field& {
    for (uint32_t i = 0; i < bt->num_fields; i++) {
      if (bt->fields[i].name == name) return bt->fields[i];
    }
    ADD_FAILURE() << name;
    return bt->fields[0];
  };
  const rt::Field& counts = field("Counts");
  const rt::Type* mt = counts.type;
  ASSERT_EQ(mt->kind, rt::Kind::kMap);
  EXPECT_EQ(mt->key, &rt::kStringType);
  EXPECT_EQ(mt->elem, &rt::kIntType);
  std::string k = "b";
  long long v = 2;
  // Inserts "b" before "a", so the later "ab" shows iteration in key order. Reusing k and v for
  // the second insert also shows that the map keeps copies of them.
  mt->map->insert(counts.Addr(&bag), &k, &v);
  k = "a";
  v = 1;
  mt->map->insert(counts.Addr(&bag), &k, &v);
  std::string seen;
  mt->map->each(counts.Addr(&bag), &seen, [](void* ctx, const void* key, const void*) {
    *static_cast<std::string*>(ctx) += *static_cast<const std::string*>(key);
    return true;
  });
  EXPECT_EQ(seen, "ab");
  EXPECT_EQ(mt->map->size(&bag.Counts), 2u);

  const rt::Field& flags = field("Flags");
  // New elements start false, so setting only index 1 tells the two apart.
  flags.type->seq->resize(flags.Addr(&bag), 2);
  *static_cast<bool*>(flags.type->seq->at(&bag.Flags, 1)) = true;
  EXPECT_FALSE(bag.Flags[0]);
  EXPECT_TRUE(bag.Flags[1]);

  EXPECT_EQ(field("Fixed").type->len, 3u);
  EXPECT_EQ(field("Blob").type->kind, rt::Kind::kBytes);
  // The descriptor keeps the declared name "class", although a C++ member cannot be called that.
  EXPECT_EQ(field("class").type, &rt::kStringType);
  EXPECT_FALSE(field("private").exported());
  EXPECT_EQ(field("MaybeList").type->String(), "*[]string");
  EXPECT_EQ(field("Color").type, &kColorType);
  EXPECT_EQ(field("When").type->String(), "time.Time");
  EXPECT_NE(field("When").type->Marshaler("json"), nullptr);

  // Value operations are deep.
  void* p = bt->New();
  bt->ops->copy(p, &bag);
  EXPECT_TRUE(bt->ops->equal(p, &bag));
  // Adds a key to the copy only; the two must then differ.
  static_cast<Bag*>(p)->Counts["c"] = 3;
  EXPECT_FALSE(bt->ops->equal(p, &bag));
  // p came from New() and has no owner, so it must be deleted through the same descriptor.
  bt->Delete(p);
}

TEST(TypeTest, HooksAndNameTable) {
  const rt::Type* lt = rt::TypeOf<Level>();
  const rt::MarshalHooks* h = lt->Marshaler(rt::kTextCodec);
  ASSERT_NE(h, nullptr);
  // Level declares only text hooks, and a lookup for another codec does not fall back to them.
  EXPECT_EQ(lt->Marshaler("json"), nullptr);
  Level l{12};
  auto text = h->marshal(&l);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "L12");
  // An Error tests true when it carries a failure, so false means "L7" was accepted; the bare "7"
  // below is refused.
  EXPECT_FALSE(h->unmarshal(&l, "L7"));
  EXPECT_EQ(l.value, 7);
  EXPECT_TRUE(h->unmarshal(&l, "7"));
  // A codec's own table, attached by the definition.
  EXPECT_EQ(kTaggedType.Hooks("xml"), &kTaggedXml);
  EXPECT_EQ(kTaggedType.Hooks("json"), nullptr);

  EXPECT_EQ(kTypes.size, 12u);
  // The record and the interface over it have separate entries: this name gives the Device record,
  // the next one the interface.
  EXPECT_EQ(kTypes.Find("BaseDeviceRecord"), &kDeviceType);
  EXPECT_EQ(kTypes.Find("BaseDevice"), rt::TypeOf<BaseDevice>());
  EXPECT_EQ(kTypes.Find("Missing"), nullptr);
  EXPECT_EQ(kTypes.Find(""), nullptr);
  // Find uses binary search and depends on this order; the strict comparison also rules out
  // duplicate names.
  for (size_t i = 1; i < kTypes.size; i++) EXPECT_LT(kTypes.entries[i - 1].name, kTypes.entries[i].name);
}

}  // namespace
}  // namespace rt_test
