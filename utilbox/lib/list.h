// Intrusive doubly linked list of heap records. A record type derives from
// list_node; the list owns no memory, the facility that links a record frees it.
#pragma once

struct list_node {
  list_node *prev = nullptr;
  list_node *next = nullptr;
};

template <typename T>
struct list_head {
  list_node head{&head, &head};

  list_head() { head.prev = head.next = &head; }
  list_head(const list_head &) = delete;
  list_head &operator=(const list_head &) = delete;

  bool empty() const { return head.next == &head; }
  T *first() const { return empty() ? nullptr : static_cast<T *>(head.next); }
  T *next_of(const T *record) const {
    return record->next == &head ? nullptr : static_cast<T *>(record->next);
  }
  void push_front(T *record) { insert(record, &head, head.next); }
  void push_back(T *record) { insert(record, head.prev, &head); }
  static void unlink(T *record) {
    record->prev->next = record->next;
    record->next->prev = record->prev;
    record->prev = record->next = nullptr;
  }

 private:
  static void insert(list_node *node, list_node *prev, list_node *next) {
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
  }
};

// Walks a list while allowing the current record to be unlinked and freed.
#define LIST_FOR_EACH_SAFE(type, var, list)                                        \
  for (type *var = (list).first(), *var##_next = var ? (list).next_of(var) : nullptr; \
       var; var = var##_next, var##_next = var ? (list).next_of(var) : nullptr)
