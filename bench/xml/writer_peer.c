/* The encode peer of the XML benchmark: libxml2's xmlTextWriter writing a
 * document. The document is first read (untimed) into a list of events
 * (element starts with their attributes, text, element ends); the timed part
 * writes those events through xmlTextWriter into memory. The output is then
 * read back and must give the same events, so both sides wrote the same
 * document. Prints "<seconds> <bytes>".
 *
 *   xml_writer_peer FILE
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

/* The document's events; text made of white space alone is left out. */
static int Read(xmlTextReaderPtr r, Events* e) {
  int ret;
  while ((ret = xmlTextReaderRead(r)) == 1) {
    int type = xmlTextReaderNodeType(r);
    if (type == XML_READER_TYPE_ELEMENT) {
      int empty = xmlTextReaderIsEmptyElement(r);
      Add(e, kStart, xmlTextReaderConstName(r), NULL);
      while (xmlTextReaderMoveToNextAttribute(r) == 1) {
        Add(e, kAttr, xmlTextReaderConstName(r), xmlTextReaderConstValue(r));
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

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: xml_writer_peer FILE\n");
    return 2;
  }
  xmlTextReaderPtr r = xmlReaderForFile(argv[1], NULL, XML_PARSE_HUGE);
  Events in = {0};
  if (!r || !Read(r, &in)) {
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
  if (!back || !Read(back, &again) || !Same(&in, &again)) {
    fprintf(stderr, "xml_writer_peer: the written document differs from the one read\n");
    return 1;
  }
  printf("%.6f %zu\n", secs, bytes);
  return 0;
}
