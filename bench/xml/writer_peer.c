/* The encode peer of the XML benchmark: libxml2's xmlTextWriter writing a
 * document. The document is first read (untimed) into a list of events
 * (element starts with their attributes, text, element ends); the timed part
 * writes those events through xmlTextWriter into memory. The output is then
 * read back and must give the same events, so both sides wrote the same
 * document. Prints "<seconds> <bytes>".
 *
 *   xml_writer_peer FILE
 *   xml_writer_peer --same A B   exit 0 when A and B hold the same elements,
 *                                attributes and text, by namespace and local
 *                                name (prefixes, namespace declarations, the
 *                                order of attributes and white-space text aside)
 */
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kStart, kAttr, kText, kEnd };

typedef struct {
  int kind;
  char* name;   /* element or attribute name */
  char* value;  /* attribute value or text */
} Event;

typedef struct {
  Event* items;
  size_t n, cap;
} Events;

static void Add(Events* e, int kind, const xmlChar* name, const xmlChar* value) {
  if (e->n == e->cap) {
    e->cap = e->cap ? e->cap * 2 : 1024;
    e->items = realloc(e->items, e->cap * sizeof(Event));
    if (!e->items) exit(1);
  }
  Event* ev = &e->items[e->n++];
  ev->kind = kind;
  ev->name = name ? strdup((const char*)name) : NULL;
  ev->value = value ? strdup((const char*)value) : NULL;
}

/* The name of the reader's node: as written, or (namespaced) as "{uri}local". */
static const xmlChar* NodeName(xmlTextReaderPtr r, int namespaced, char* buf, size_t size) {
  if (!namespaced) return xmlTextReaderConstName(r);
  const xmlChar* uri = xmlTextReaderConstNamespaceUri(r);
  snprintf(buf, size, "{%s}%s", uri ? (const char*)uri : "", xmlTextReaderConstLocalName(r));
  return (const xmlChar*)buf;
}

/* The document's events; text made of white space alone is left out. Namespaced:
 * names by namespace and local name, namespace declarations left out and each
 * element's attributes in name order. */
static int Read(xmlTextReaderPtr r, Events* e, int namespaced) {
  int ret;
  char name[4096];
  while ((ret = xmlTextReaderRead(r)) == 1) {
    int type = xmlTextReaderNodeType(r);
    if (type == XML_READER_TYPE_ELEMENT) {
      int empty = xmlTextReaderIsEmptyElement(r);
      Add(e, kStart, NodeName(r, namespaced, name, sizeof name), NULL);
      size_t first = e->n;
      while (xmlTextReaderMoveToNextAttribute(r) == 1) {
        if (namespaced && xmlTextReaderIsNamespaceDecl(r)) continue;
        Add(e, kAttr, NodeName(r, namespaced, name, sizeof name), xmlTextReaderConstValue(r));
      }
      for (size_t i = first + 1; namespaced && i < e->n; i++) { /* insertion sort: a few attributes */
        for (size_t j = i; j > first && strcmp(e->items[j - 1].name, e->items[j].name) > 0; j--) {
          Event t = e->items[j];
          e->items[j] = e->items[j - 1];
          e->items[j - 1] = t;
        }
      }
      if (empty) Add(e, kEnd, NULL, NULL);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      Add(e, kEnd, NULL, NULL);
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
      Add(e, kText, NULL, xmlTextReaderConstValue(r));
    }
  }
  return ret == 0;
}

static int Same(const Events* a, const Events* b) {
  if (a->n != b->n) return 0;
  for (size_t i = 0; i < a->n; i++) {
    const Event *x = &a->items[i], *y = &b->items[i];
    if (x->kind != y->kind) return 0;
    if ((x->name || y->name) && (!x->name || !y->name || strcmp(x->name, y->name) != 0)) return 0;
    if ((x->value || y->value) && (!x->value || !y->value || strcmp(x->value, y->value) != 0)) return 0;
  }
  return 1;
}

static int SameDocuments(const char* a, const char* b) {
  Events ea = {0}, eb = {0};
  xmlTextReaderPtr ra = xmlReaderForFile(a, NULL, XML_PARSE_HUGE), rb = xmlReaderForFile(b, NULL, XML_PARSE_HUGE);
  if (!ra || !rb || !Read(ra, &ea, 1) || !Read(rb, &eb, 1)) {
    fprintf(stderr, "xml_writer_peer: cannot read %s or %s\n", a, b);
    return 1;
  }
  if (!Same(&ea, &eb)) {
    fprintf(stderr, "xml_writer_peer: %s and %s hold different documents\n", a, b);
    return 1;
  }
  printf("%zu\n", ea.n);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--same") == 0) return SameDocuments(argv[2], argv[3]);
  if (argc != 2) {
    fprintf(stderr, "usage: xml_writer_peer FILE\n");
    return 2;
  }
  xmlTextReaderPtr r = xmlReaderForFile(argv[1], NULL, XML_PARSE_HUGE);
  Events in = {0};
  if (!r || !Read(r, &in, 0)) {
    fprintf(stderr, "xml_writer_peer: cannot read %s\n", argv[1]);
    return 1;
  }
  xmlFreeTextReader(r);

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  xmlBufferPtr buf = xmlBufferCreate();
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
  int ok = w && xmlTextWriterStartDocument(w, "1.0", "UTF-8", NULL) >= 0;
  for (size_t i = 0; ok && i < in.n; i++) {
    const Event* ev = &in.items[i];
    switch (ev->kind) {
      case kStart: ok = xmlTextWriterStartElement(w, (const xmlChar*)ev->name) >= 0; break;
      case kAttr:
        ok = xmlTextWriterWriteAttribute(w, (const xmlChar*)ev->name, (const xmlChar*)ev->value) >= 0;
        break;
      case kText: ok = xmlTextWriterWriteString(w, (const xmlChar*)ev->value) >= 0; break;
      default: ok = xmlTextWriterEndElement(w) >= 0;
    }
  }
  ok = ok && xmlTextWriterEndDocument(w) >= 0;
  xmlFreeTextWriter(w);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!ok) {
    fprintf(stderr, "xml_writer_peer: writing failed\n");
    return 1;
  }
  double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  size_t bytes = (size_t)xmlBufferLength(buf);

  xmlTextReaderPtr back = xmlReaderForMemory((const char*)xmlBufferContent(buf), (int)bytes, NULL, NULL,
                                             XML_PARSE_HUGE);
  Events again = {0};
  if (!back || !Read(back, &again, 0) || !Same(&in, &again)) {
    fprintf(stderr, "xml_writer_peer: the written document differs from the one read\n");
    return 1;
  }
  printf("%.6f %zu\n", secs, bytes);
  return 0;
}
