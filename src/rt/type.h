// Runtime type descriptors: one reflection layer for every codec.
//
// The JSON and XML codecs, the management-API property loader and the
// Kubernetes scheme work on plain C++ structs through descriptors that say,
// at run time, what a value is: its kind, declared name, record fields in
// declaration order (declared name, exported and embedded flags, full tag
// text, type, where the storage is), element and key types, the records an
// interface can hold, per-type operations, custom codec hooks, and a table
// from wire name to type.
//
// Declaring records
// -----------------
// Records are written in a definition file under defs/ (format in
// tools/gen/README.md) and generated at build time by tools/gen:
//
//   package shapes
//   record Shape
//     Name    string            `json:"name,omitempty" xml:"name,omitempty"`
//   end
//   record Circle
//     Shape                                     # embedded: fields promoted
//     Radius  float64           `json:"radius"`
//     Center  *Point            `json:"center,omitempty"`
//   end
//   interface BaseShape Shape                   # holds Shape or any record embedding it
//
// gives, in namespace `shapes`,
//
//   struct Circle : public Shape {
//     double Radius{};
//     rt::Box<Point> Center;
//     Circle(); Circle(const Circle&); ... ~Circle();   // defined in the generated .cpp
//     bool operator==(const Circle&) const;
//   };
//
//   Circle c;                 // records are not aggregates: set fields one by one
//   c.Name = "unit";          // promoted from Shape
//   c.Center.emplace().X = 1;
//   using BaseShape = rt::Poly<Shape>;
//   extern constinit rt::Type kCircleType;      // == rt::TypeOf<Circle>()
//   extern constinit const rt::TypeTable kTypes; // "BaseShape", "Circle", ...
//
// and the CMake call that builds them (see tools/gen/gen.cmake):
//
//   include(${CMAKE_SOURCE_DIR}/tools/gen/gen.cmake)
//   rt_generate(shape_srcs NAME shapes DIR shapes DEFS defs/shapes.def)
//   qel_library(shapes SOURCES ${shape_srcs} DEPS rt)
//   // #include "shapes/shapes/Circle.h" (or "shapes/shapes.h" for all)
//
// Decisions
// ---------
// - Storage per kind: bool; int8..int64 as intN_t; the platform int and
//   uint as `long long` / `unsigned long long` (64 bits, a C++ type distinct
//   from int64_t so the two keep separate descriptors); float32/float64 as
//   float/double; string as std::string; a byte string as
//   std::vector<uint8_t> (kind kBytes, also a sequence of uint8); time as
//   base::Time (rt/time_type.h); a record as a struct; a pointer
//   (set-or-unset) as rt::Box<T> for a record (heap-held, so a record's size
//   does not grow with everything it may reach, and records may reach
//   themselves) and std::optional<T> for everything else; a sequence as
//   std::vector<T> (std::vector<rt::Bool> for bools), rt::List<T> for records
//   and named scalars (rt/list.h); a fixed
//   array as std::array<T, N>; a map as std::map<K, V>, ordered by key
//   (string, integer and named-scalar keys); an interface as rt::Poly<Base>;
//   "any" as rt::Any.
// - Absent versus empty: a std::vector or std::map is never absent; its
//   empty value is written [] / {}. A record that must tell null from empty
//   declares `*[]T` (std::optional<std::vector<T>>), exactly as a set-or-unset
//   scalar declares `*int32`. A plain scalar's zero value is just a value.
// - Embedding: an embedded record is a public C++ base class (Circle is-a
//   Shape, so rt::Poly<Shape> holds a Circle and `->` reaches Shape's fields).
//   Its Field carries `base`, a generated captureless upcast function (a
//   constant), since offsetof cannot name a base. Other embedded fields (a
//   pointer, a named scalar) are ordinary members with the embedded flag.
// - Field storage: `offset` (offsetof of the member) or `base` for base
//   classes; Field::Addr hides the difference.
// - Member names: the declared name, with a trailing '_' for C++ keywords
//   and for a name equal to the record's own.
// - Special members (constructors, assignments, destructor, operator==) are
//   declared in the header and defaulted in the record's descriptor unit:
//   inline ones would make every unit that copies a record instantiate the
//   copy of everything it reaches. The price is that records are not
//   aggregates (no designated initialisers). Lists and boxes of records work
//   through the element's descriptor, so a record's header includes only what
//   it holds by value; spread big inputs over many CHUNKS.
// - Identity: a described C++ type has exactly one descriptor; compare
//   `const Type*`. Named scalars (`scalar State string`) are distinct structs
//   with one member `value` so that they get their own descriptor.
// - Constant initialisation: every descriptor, field array, hook table and
//   name table is constinit plain data with address constants between them;
//   composite descriptors are inline static members of class templates
//   (rt/composite.h). Nothing runs at start-up; rt_static_init_test checks
//   the object files. Codec caches are atomics inside Type, reached through a
//   codec's own rt::CacheSlot; codec hooks are (codec name, table) pairs.
// - Hooks: `record X hooks json text*` declares MarshalJSON/UnmarshalJSON/
//   MarshalText/UnmarshalText free functions for X, written by hand; a `*`
//   makes the marshal hook available only on addressable values. Codecs find
//   them as t->Marshaler("json") and t->Marshaler(rt::kTextCodec).
// - Factory by name: TypeTable::Find(name)->New(); Dyn::EmplaceNew and
//   SetNewOfType fill an interface or any slot with a new value of a type.
//
// Thread-safety: descriptors are immutable except the cache slots, which are
// atomics with load-or-store use. Holders (Box, Poly, Any) are values.
#pragma once

#include "rt/composite.h"
#include "rt/descriptor.h"
#include "rt/holders.h"
