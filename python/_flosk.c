/* flosk._flosk: the C interface of include/flosk.h for the Python module flosk, which
   wraps these calls in its own names and exceptions. The library works without the GIL;
   it is taken back only to grow a result or to call a Python file object.

   restore(buffer) -> (status, bytes, report)
   pack(buffer, threads, no_check) -> (status, bytes, report)
   restore_stream(source, sink) -> (status, report, read errno, write errno)
   pack_stream(source, sink, threads, no_check) -> (status, report, read errno, write errno)
   repair(buffer, limit, threads) -> (status, bytes, report): flosk_repair_buffer; report a
     dict of flosk_repair_report's fields, its restore as a report dict of its own
   version() -> str
   Restorer(one_stream): a restorer context that keeps the input given to it and not yet
     consumed, so that a caller never holds a tail:
     run(buffer, max_length, end) -> (status, bytes)
     read(reader, size, readinto) -> (status, bytes, exception or None)
     use_descriptor(fd, offset, name): read() reads the file itself from then on, and
       restores the next piece on a thread of its own while the caller works on this one
     pending (input bytes kept), report(), unused() -> bytes, reset()
   Packer(threads, no_check): a packer context:
     run(buffer, end) -> (status, bytes), flush() -> (status, bytes), report(), reset()

   A source or sink is a file descriptor (read and written here without the GIL) or an
   object with read(n) or write(bytes). An exception that such an object raises is raised
   again when the call returns; an errno is that of a failed read or write on a
   descriptor, 0 otherwise. report is a dict of flosk_report's fields and "message",
   flosk_describe's text for the outcome.

   A context is used by one thread at a time: each holds a lock for the length of a call,
   and a call that would wait for itself (a reader that calls back into its restorer)
   raises RuntimeError instead. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <flosk.h>
#include <pthread.h>
#include <pythread.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Input taken from a reader at a time: large enough that the call into Python costs
   nothing beside the restore, small enough to stay in the cache. */
#define READ_CHUNK ((size_t)256 * 1024)
/* The least that a restore running ahead restores: enough that starting its thread costs
   nothing beside it. */
#define AHEAD_CHUNK ((size_t)512 * 1024)

/* A report ready for the library. */
static flosk_report new_report(void) {
    flosk_report r = FLOSK_REPORT_INIT;
    return r;
}

static PyObject *describe(flosk_status status, const flosk_report *r) {
    char text[256];
    size_t n = flosk_describe(status, r, text, sizeof text);
    if (n < sizeof text) return PyUnicode_DecodeUTF8(text, (Py_ssize_t)n, "replace");
    char *longer = PyMem_Malloc(n + 1);
    if (longer == NULL) return PyErr_NoMemory();
    flosk_describe(status, r, longer, n + 1);
    PyObject *s = PyUnicode_DecodeUTF8(longer, (Py_ssize_t)n, "replace");
    PyMem_Free(longer);
    return s;
}

static PyObject *report_dict(flosk_status status, const flosk_report *r) {
    PyObject *message = describe(status, r);
    if (message == NULL) return NULL;
    return Py_BuildValue("{s:K,s:K,s:K,s:I,s:z,s:I,s:I,s:K,s:i,s:i,s:i,s:i,s:i,s:i,s:i,s:N}",
                         "restored", (unsigned long long)r->restored,
                         "consumed", (unsigned long long)r->consumed,
                         "damage_byte", (unsigned long long)r->damage_byte,
                         "damage_bit", r->damage_bit, "reason", r->reason,
                         "streams", r->streams, "checked", r->checked,
                         "trailing", (unsigned long long)r->trailing, "padding", r->padding,
                         "damage", (int)r->damage, "bad_code", r->bad_code,
                         "next_entry", r->next_entry, "error", (int)r->error,
                         "classic_status", r->classic_status, "sound", r->sound,
                         "message", message);
}

/* A result built in a bytes object that only this call knows of, so that its buffer is
   written without the GIL; the GIL is taken back only to grow it. */
typedef struct {
    PyObject *bytes;
    size_t size;
    size_t capacity;
    PyThreadState *thread; /* the GIL's state while the library works */
    int no_memory;
} Result;

static int start_result(Result *r, size_t guess) {
    r->size = 0;
    r->capacity = guess > 0 ? guess : 1;
    r->no_memory = 0;
    r->thread = NULL;
    r->bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)r->capacity);
    return r->bytes != NULL;
}

/* Makes room for at least want bytes, up to limit, doubling; with the GIL held. */
static int grow_result(Result *r, size_t want, size_t limit) {
    size_t bigger = r->capacity > (size_t)PY_SSIZE_T_MAX / 2 ? (size_t)PY_SSIZE_T_MAX : r->capacity * 2;
    if (bigger < want) bigger = want;
    if (bigger > limit) bigger = limit;
    if (bigger > (size_t)PY_SSIZE_T_MAX || bigger < want) {
        r->no_memory = 1;
        return 0;
    }
    if (_PyBytes_Resize(&r->bytes, (Py_ssize_t)bigger)) {
        PyErr_Clear();
        r->no_memory = 1;
        return 0;
    }
    r->capacity = bigger;
    return 1;
}

static int result_write(void *ctx, const void *data, size_t n) {
    Result *r = ctx;
    if (n > r->capacity - r->size) {
        PyEval_RestoreThread(r->thread);
        int grown = r->size + n >= r->size && grow_result(r, r->size + n, (size_t)PY_SSIZE_T_MAX);
        r->thread = PyEval_SaveThread();
        if (!grown) {
            r->no_memory = 1;
            return -1;
        }
    }
    memcpy(PyBytes_AS_STRING(r->bytes) + r->size, data, n);
    r->size += n;
    return 0;
}

/* The bytes written so far, cut to their size; NULL (MemoryError) when growing failed. */
static PyObject *take_bytes(Result *r) {
    if (r->no_memory) {
        Py_CLEAR(r->bytes);
        return PyErr_NoMemory();
    }
    if (r->size != r->capacity && _PyBytes_Resize(&r->bytes, (Py_ssize_t)r->size)) return NULL;
    PyObject *b = r->bytes;
    r->bytes = NULL;
    return b;
}

static PyObject *finish_result(Result *r, flosk_status status, const flosk_report *report) {
    PyObject *bytes = take_bytes(r);
    if (bytes == NULL) return NULL;
    PyObject *dict = report_dict(status, report);
    if (dict == NULL) {
        Py_DECREF(bytes);
        return NULL;
    }
    return Py_BuildValue("(iNN)", (int)status, bytes, dict);
}

static PyObject *py_restore(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer in;
    if (!PyArg_ParseTuple(args, "y*", &in)) return NULL;
    Result r;
    /* Restored bytes are usually a few times the packed ones. */
    size_t guess = (size_t)in.len < PY_SSIZE_T_MAX / 4 ? (size_t)in.len * 4 + 4096 : (size_t)in.len;
    if (!start_result(&r, guess)) {
        PyBuffer_Release(&in);
        return NULL;
    }
    flosk_report report = new_report();
    r.thread = PyEval_SaveThread();
    flosk_status status = flosk_restore(in.buf, (size_t)in.len, result_write, &r, &report);
    PyEval_RestoreThread(r.thread);
    PyBuffer_Release(&in);
    return finish_result(&r, status, &report);
}

static PyObject *py_pack(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer in;
    flosk_pack_options options = FLOSK_PACK_OPTIONS_INIT;
    if (!PyArg_ParseTuple(args, "y*ii", &in, &options.threads, &options.no_check)) return NULL;
    Result r;
    if (!start_result(&r, (size_t)in.len / 2 + 4096)) {
        PyBuffer_Release(&in);
        return NULL;
    }
    flosk_report report = new_report();
    r.thread = PyEval_SaveThread();
    flosk_status status = flosk_pack(in.buf, (size_t)in.len, &options, result_write, &r, &report);
    PyEval_RestoreThread(r.thread);
    PyBuffer_Release(&in);
    return finish_result(&r, status, &report);
}

static PyObject *py_repair(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer in;
    double limit;
    int threads;
    if (!PyArg_ParseTuple(args, "y*di", &in, &limit, &threads)) return NULL;
    /* Room for the longest repair: a CR put back before every LF. */
    size_t room = (size_t)in.len;
    for (const char *p = in.buf, *end = p + in.len; (p = memchr(p, '\n', (size_t)(end - p))) != NULL; ++p) ++room;
    if (room > (size_t)PY_SSIZE_T_MAX) {
        PyBuffer_Release(&in);
        return PyErr_NoMemory();
    }
    PyObject *out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(room > 0 ? room : 1));
    if (out == NULL) {
        PyBuffer_Release(&in);
        return NULL;
    }
    flosk_repair_options options = FLOSK_REPAIR_OPTIONS_INIT;
    options.limit = limit;
    options.threads = threads;
    flosk_repair_report report = FLOSK_REPAIR_REPORT_INIT;
    size_t size = 0;
    flosk_status status;
    Py_BEGIN_ALLOW_THREADS
    status = flosk_repair_buffer(in.buf, (size_t)in.len, PyBytes_AS_STRING(out), room, &size, &options, &report);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&in);
    if (_PyBytes_Resize(&out, (Py_ssize_t)size)) return NULL;
    PyObject *restore = report_dict(report.restore_status, &report.restore);
    if (restore == NULL) {
        Py_DECREF(out);
        return NULL;
    }
    return Py_BuildValue("(iN{s:i,s:z,s:K,s:i,s:I,s:s,s:i,s:N,s:d,s:K})", (int)status, out,
                         "outcome", (int)report.outcome, "kind", report.kind_name,
                         "changes", (unsigned long long)report.changes, "verified", report.verified,
                         "candidates", report.candidates, "reason", report.reason,
                         "error", (int)report.error, "restore", restore,
                         "seconds", report.seconds, "work", (unsigned long long)report.work);
}

/* A source or sink: a descriptor, or a Python object called with the GIL taken back. */
typedef struct {
    int fd;           /* -1: OBJECT instead */
    PyObject *object;
    PyThreadState **thread;
    int error;        /* errno of a failed read or write on fd */
    PyObject *raised[3]; /* what the object raised first (type, value, traceback), to raise again */
} Stream;

static int stream_from(Stream *s, PyObject *o, PyThreadState **thread) {
    s->fd = -1;
    s->object = NULL;
    s->thread = thread;
    s->error = 0;
    s->raised[0] = s->raised[1] = s->raised[2] = NULL;
    if (PyLong_Check(o)) {
        s->fd = (int)PyLong_AsLong(o);
        return !(s->fd == -1 && PyErr_Occurred());
    }
    s->object = o;
    return 1;
}

static void keep_raised(Stream *s) {
    if (s->raised[0] == NULL) PyErr_Fetch(&s->raised[0], &s->raised[1], &s->raised[2]);
    else PyErr_Clear();
}

static void drop_raised(Stream *s) {
    Py_XDECREF(s->raised[0]);
    Py_XDECREF(s->raised[1]);
    Py_XDECREF(s->raised[2]);
}

/* Copies what a read(n) call returned into buffer: its count, or -1 with an exception. */
static ptrdiff_t copy_read(PyObject *got, void *buffer, size_t size) {
    Py_buffer view;
    if (PyObject_GetBuffer(got, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "read() returned %.100s, not bytes (is the file opened in binary mode?)",
                     Py_TYPE(got)->tp_name);
        return -1;
    }
    ptrdiff_t result = -1;
    if ((size_t)view.len <= size) {
        memcpy(buffer, view.buf, (size_t)view.len);
        result = view.len;
    } else {
        PyErr_Format(PyExc_ValueError, "read(%zd) returned %zd bytes", (Py_ssize_t)size, view.len);
    }
    PyBuffer_Release(&view);
    return result;
}

static ptrdiff_t stream_read(void *ctx, void *buffer, size_t size) {
    Stream *s = ctx;
    if (s->fd >= 0) {
        for (;;) {
            ssize_t got = read(s->fd, buffer, size);
            if (got >= 0) return got;
            if (errno != EINTR) {
                s->error = errno;
                return -1;
            }
        }
    }
    if (size > (size_t)PY_SSIZE_T_MAX) size = (size_t)PY_SSIZE_T_MAX;
    PyEval_RestoreThread(*s->thread);
    ptrdiff_t result = -1;
    PyObject *got = PyObject_CallMethod(s->object, "read", "n", (Py_ssize_t)size);
    if (got != NULL) {
        result = copy_read(got, buffer, size);
        Py_DECREF(got);
    }
    if (result < 0) keep_raised(s);
    *s->thread = PyEval_SaveThread();
    return result;
}

static int stream_write(void *ctx, const void *data, size_t size) {
    Stream *s = ctx;
    const char *p = data;
    if (s->fd >= 0) {
        while (size > 0) {
            ssize_t put = write(s->fd, p, size);
            if (put < 0) {
                if (errno == EINTR) continue;
                s->error = errno;
                return -1;
            }
            p += put;
            size -= (size_t)put;
        }
        return 0;
    }
    PyEval_RestoreThread(*s->thread);
    int failed = 0;
    /* A copy, so that nothing the object keeps points into the library's buffer. A raw
       file may take fewer bytes than given; the rest goes in the next write. */
    while (size > 0 && !failed) {
        PyObject *put = PyObject_CallMethod(s->object, "write", "y#", p, (Py_ssize_t)size);
        Py_ssize_t n = put == NULL ? -1 : put == Py_None ? (Py_ssize_t)size : PyLong_AsSsize_t(put);
        Py_XDECREF(put);
        if (n < 0 || (size_t)n > size || PyErr_Occurred()) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "write() returned an impossible count");
            keep_raised(s);
            failed = 1;
        } else if (n == 0) {
            PyErr_SetString(PyExc_OSError, "write() took no bytes");
            keep_raised(s);
            failed = 1;
        } else {
            p += n;
            size -= (size_t)n;
        }
    }
    *s->thread = PyEval_SaveThread();
    return failed ? -1 : 0;
}

/* (status, report, source's errno, sink's errno), or the exception a file object raised. */
static PyObject *finish_stream(Stream *in, Stream *out, flosk_status status, const flosk_report *report) {
    Stream *failed = in->raised[0] != NULL ? in : out->raised[0] != NULL ? out : NULL;
    if (failed != NULL) {
        drop_raised(failed == in ? out : in);
        PyErr_Restore(failed->raised[0], failed->raised[1], failed->raised[2]);
        return NULL;
    }
    PyObject *dict = report_dict(status, report);
    if (dict == NULL) return NULL;
    return Py_BuildValue("(iNii)", (int)status, dict, in->error, out->error);
}

static PyObject *py_restore_stream(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *source, *sink;
    if (!PyArg_ParseTuple(args, "OO", &source, &sink)) return NULL;
    PyThreadState *thread = NULL;
    Stream in, out;
    if (!stream_from(&in, source, &thread) || !stream_from(&out, sink, &thread)) return NULL;
    flosk_report report = new_report();
    thread = PyEval_SaveThread();
    flosk_status status = flosk_restore_stream(stream_read, &in, stream_write, &out, NULL, NULL, &report);
    PyEval_RestoreThread(thread);
    return finish_stream(&in, &out, status, &report);
}

static PyObject *py_pack_stream(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *source, *sink;
    flosk_pack_options options = FLOSK_PACK_OPTIONS_INIT;
    if (!PyArg_ParseTuple(args, "OOii", &source, &sink, &options.threads, &options.no_check)) return NULL;
    PyThreadState *thread = NULL;
    Stream in, out;
    if (!stream_from(&in, source, &thread) || !stream_from(&out, sink, &thread)) return NULL;
    flosk_report report = new_report();
    thread = PyEval_SaveThread();
    flosk_status status = flosk_pack_stream(stream_read, &in, &options, stream_write, &out, &report);
    PyEval_RestoreThread(thread);
    return finish_stream(&in, &out, status, &report);
}

static PyObject *py_version(PyObject *self, PyObject *args) {
    (void)self;
    (void)args;
    return PyUnicode_FromString(flosk_version());
}

/* One call at a time on a context. The lock is waited for without the GIL, since its
   holder may need the GIL to call a reader; a call from the holder's own thread (a reader
   that calls back into its restorer) would wait for ever, so it raises. */
typedef struct {
    PyThread_type_lock lock;
    unsigned long owner; /* the thread in a call; 0: none */
} CallLock;

static int lock_init(CallLock *l) {
    l->owner = 0;
    l->lock = PyThread_allocate_lock();
    if (l->lock == NULL) PyErr_NoMemory();
    return l->lock != NULL;
}

static int lock_take(CallLock *l) {
    if (l->lock == NULL) {
        PyErr_SetString(PyExc_ValueError, "the flosk context was never set up (__init__ not called)");
        return 0;
    }
    unsigned long me = PyThread_get_thread_ident();
    if (l->owner == me) {
        PyErr_SetString(PyExc_RuntimeError, "a flosk context was called again from inside its own call");
        return 0;
    }
    if (!PyThread_acquire_lock(l->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(l->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
    l->owner = me;
    return 1;
}

static void lock_give(CallLock *l) {
    l->owner = 0;
    PyThread_release_lock(l->lock);
}

static void lock_free(CallLock *l) {
    if (l->lock != NULL) PyThread_free_lock(l->lock);
}

/* The input given to a restorer that it has not consumed yet: BYTES[START..END). */
typedef struct {
    unsigned char *bytes;
    size_t start;
    size_t end;
    size_t capacity;
} Pending;

static int pending_reserve(Pending *p, size_t more) {
    if (p->start > 0 && p->start == p->end) p->start = p->end = 0;
    if (more <= p->capacity - p->end) return 1;
    if (p->start > 0) {
        memmove(p->bytes, p->bytes + p->start, p->end - p->start);
        p->end -= p->start;
        p->start = 0;
        if (more <= p->capacity - p->end) return 1;
    }
    size_t want = p->end + more;
    if (want < p->end) {
        PyErr_NoMemory();
        return 0;
    }
    if (want < p->capacity * 2) want = p->capacity * 2;
    unsigned char *bigger = PyMem_RawRealloc(p->bytes, want);
    if (bigger == NULL) {
        PyErr_NoMemory();
        return 0;
    }
    p->bytes = bigger;
    p->capacity = want;
    return 1;
}

static int pending_add(Pending *p, const void *data, size_t size) {
    if (size == 0) return 1;
    if (!pending_reserve(p, size)) return 0;
    memcpy(p->bytes + p->end, data, size);
    p->end += size;
    return 1;
}

typedef struct {
    PyObject_HEAD
    flosk_restorer *restorer;
    CallLock lock;
    Pending pending;
    int reader_ended; /* read(): the reader gave no bytes, so end is given from now on */
    /* A descriptor of a regular file, read with pread from OFFSET, so that no other user
       of it moves or sees a position, and without the GIL; -1: a reader object instead. */
    int fd;
    uint64_t offset;
    uint64_t start;     /* where the packed bytes begin: reset() goes back there */
    PyObject *name;     /* the file's name, for the OSError of a failed read */
    /* The restore running ahead: a thread restores into AHEAD_BYTES while the caller works
       on what the last read() gave; the next read() waits for it and takes the bytes. */
    int ahead;          /* 1: a thread is running (in process AHEAD_PID) */
    pthread_t thread;
    pid_t ahead_pid;
    PyObject *ahead_bytes;
    size_t ahead_size;  /* its room */
    size_t ahead_len;   /* restored into it */
    flosk_status ahead_status;
    int ahead_error;    /* errno of a failed read */
} Restorer;

static int Restorer_init(Restorer *self, PyObject *args, PyObject *kwds) {
    static char *keywords[] = {"one_stream", NULL};
    int one_stream = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p", keywords, &one_stream)) return -1;
    if (self->restorer != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "Restorer.__init__ called twice");
        return -1;
    }
    if (!lock_init(&self->lock)) return -1;
    self->fd = -1;
    self->restorer = flosk_restorer_new();
    if (self->restorer == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    if (one_stream && flosk_restorer_set(self->restorer, FLOSK_PARAM_ONE_STREAM, 1) != FLOSK_OK) {
        PyErr_SetString(PyExc_RuntimeError, "the library refused to restore one stream only");
        return -1;
    }
    return 0;
}

static void finish_ahead(Restorer *self);

static void Restorer_dealloc(Restorer *self) {
    finish_ahead(self);
    Py_CLEAR(self->ahead_bytes);
    Py_CLEAR(self->name);
    flosk_restorer_free(self->restorer);
    lock_free(&self->lock);
    PyMem_RawFree(self->pending.bytes);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Restores from in into r, growing r up to limit bytes, until the library ends, in is
   consumed (FLOSK_MORE with room left) or r holds limit bytes. With the GIL held. */
static flosk_status restore_into(flosk_restorer *restorer, flosk_in *in, Result *r, size_t limit, int end) {
    for (;;) {
        flosk_out out = {PyBytes_AS_STRING(r->bytes), r->capacity, r->size};
        flosk_status status;
        Py_BEGIN_ALLOW_THREADS
        status = flosk_restorer_run(restorer, in, &out, end);
        Py_END_ALLOW_THREADS
        r->size = out.pos;
        if (status != FLOSK_MORE || out.pos < out.size || r->size >= limit) return status;
        if (!grow_result(r, r->size + 1, limit)) return FLOSK_ERROR;
    }
}

static int take_restorer(Restorer *self);

/* The first guess of room for a call's result; limit when it is smaller. */
static size_t first_room(size_t guess, size_t limit) { return guess < limit ? guess : limit; }

static PyObject *Restorer_run(Restorer *self, PyObject *args) {
    Py_buffer data;
    Py_ssize_t max_length;
    int end;
    if (!PyArg_ParseTuple(args, "y*np", &data, &max_length, &end)) return NULL;
    if (!take_restorer(self)) {
        PyBuffer_Release(&data);
        return NULL;
    }
    PyObject *result = NULL;
    Pending *p = &self->pending;
    if (self->fd >= 0) {
        PyErr_SetString(PyExc_ValueError, "run() takes no input while the restorer reads a descriptor");
        goto done;
    }
    /* Fresh input is restored where it lies; only what is left of it is kept. */
    int direct = p->start == p->end;
    if (!direct && !pending_add(p, data.buf, (size_t)data.len)) goto done;
    flosk_in in = direct ? (flosk_in){data.buf, (size_t)data.len, 0}
                         : (flosk_in){p->bytes + p->start, p->end - p->start, 0};
    size_t limit = max_length < 0 ? (size_t)PY_SSIZE_T_MAX : (size_t)max_length;
    if (limit == 0) {
        /* No room at all: the input is only kept, as bz2's decompressor keeps it. */
        if (direct && !pending_add(p, data.buf, (size_t)data.len)) goto done;
        result = Py_BuildValue("(iy#)", (int)FLOSK_MORE, "", (Py_ssize_t)0);
        goto done;
    }
    size_t guess = in.size < (size_t)PY_SSIZE_T_MAX / 4 ? in.size * 4 + 4096 : in.size;
    Result r;
    if (!start_result(&r, first_room(guess, limit))) goto done;
    flosk_status status = restore_into(self->restorer, &in, &r, limit, end);
    if (direct) {
        if (!pending_add(p, (const unsigned char *)data.buf + in.pos, in.size - in.pos)) {
            Py_XDECREF(r.bytes);
            goto done;
        }
    } else {
        p->start += in.pos;
    }
    PyObject *bytes = take_bytes(&r);
    if (bytes != NULL) result = Py_BuildValue("(iN)", (int)status, bytes);
done:
    lock_give(&self->lock);
    PyBuffer_Release(&data);
    return result;
}

/* Fills the pending input from reader: readinto(memoryview) or read(n). Returns the count
   (0: the reader has ended), or -1 with the reader's exception. */
static Py_ssize_t fill_from(Restorer *self, PyObject *reader, int readinto) {
    Pending *p = &self->pending;
    if (!pending_reserve(p, READ_CHUNK)) return -1;
    Py_ssize_t got = -1;
    if (readinto) {
        PyObject *view = PyMemoryView_FromMemory((char *)p->bytes + p->end, (Py_ssize_t)READ_CHUNK, PyBUF_WRITE);
        if (view == NULL) return -1;
        PyObject *n = PyObject_CallFunctionObjArgs(reader, view, NULL);
        /* A reader that kept the view must not write into the buffer later. What it
           raised is set aside meanwhile, and raised rather than a failed release. */
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *released = PyObject_CallMethod(view, "release", NULL);
        Py_XDECREF(released);
        if (type != NULL) {
            PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        } else if (released == NULL) {
            Py_CLEAR(n);
        }
        Py_DECREF(view);
        if (n == NULL) return -1;
        if (n == Py_None) {
            PyErr_SetString(PyExc_BlockingIOError, "the file has no bytes to read now (non-blocking)");
        } else {
            got = PyLong_AsSsize_t(n);
            if ((got < 0 || (size_t)got > READ_CHUNK) && !PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "readinto() returned %zd for a buffer of %zd bytes", got,
                             (Py_ssize_t)READ_CHUNK);
            }
            if (got < 0 || (size_t)got > READ_CHUNK) got = -1;
        }
        Py_DECREF(n);
    } else {
        PyObject *bytes = PyObject_CallFunction(reader, "n", (Py_ssize_t)READ_CHUNK);
        if (bytes == NULL) return -1;
        if (bytes == Py_None) PyErr_SetString(PyExc_BlockingIOError, "the file has no bytes to read now (non-blocking)");
        else got = copy_read(bytes, p->bytes + p->end, READ_CHUNK);
        Py_DECREF(bytes);
    }
    if (got > 0) p->end += (size_t)got;
    return got;
}

/* Restores from the descriptor into dst[*len..room) until the library ends, dst is full
   or a read fails (*error its errno, the status FLOSK_MORE); without the GIL. */
static flosk_status restore_from_fd(Restorer *self, char *dst, size_t room, size_t *len, int *error) {
    Pending *p = &self->pending;
    for (;;) {
        if (p->start == p->end && !self->reader_ended) {
            ssize_t got;
            do got = pread(self->fd, p->bytes, READ_CHUNK, (off_t)self->offset);
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                *error = errno;
                return FLOSK_MORE;
            }
            p->start = 0;
            p->end = (size_t)got;
            self->offset += (uint64_t)got;
            if (got == 0) self->reader_ended = 1;
        }
        flosk_in in = {p->bytes + p->start, p->end - p->start, 0};
        flosk_out out = {dst, room, *len};
        flosk_status status = flosk_restorer_run(self->restorer, &in, &out, self->reader_ended);
        p->start += in.pos;
        *len = out.pos;
        if (status != FLOSK_MORE || out.pos == out.size) return status;
    }
}

static void *run_ahead(void *arg) {
    Restorer *self = arg;
    self->ahead_status = restore_from_fd(self, PyBytes_AS_STRING(self->ahead_bytes), self->ahead_size,
                                         &self->ahead_len, &self->ahead_error);
    return NULL;
}

/* Starts restoring the next size bytes on a thread; where no thread can be had, the next
   read() restores them itself. With the GIL held. */
static void start_ahead(Restorer *self, size_t size) {
    self->ahead_bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    if (self->ahead_bytes == NULL) {
        PyErr_Clear();
        return;
    }
    self->ahead_size = size;
    self->ahead_len = 0;
    self->ahead_error = 0;
    if (pthread_create(&self->thread, NULL, run_ahead, self) != 0) {
        Py_CLEAR(self->ahead_bytes);
        return;
    }
    self->ahead = 1;
    self->ahead_pid = getpid();
}

/* Waits for the restore running ahead, if any, and leaves its outcome in ahead_bytes,
   ahead_len, ahead_status and ahead_error. In a process forked meanwhile the thread is
   not there to wait for: what it was doing is lost, and the restorer is not used again
   (the module starts a new one). */
static void finish_ahead(Restorer *self) {
    if (!self->ahead) return;
    self->ahead = 0;
    if (self->ahead_pid != getpid()) {
        Py_CLEAR(self->ahead_bytes);
        self->restorer = NULL;  /* its state is the lost thread's */
        return;
    }
    Py_BEGIN_ALLOW_THREADS
    pthread_join(self->thread, NULL);
    Py_END_ALLOW_THREADS
}

static int check_restorer(Restorer *self) {
    if (self->restorer != NULL) return 1;
    PyErr_SetString(PyExc_RuntimeError, "the restorer was running on a thread in the process this one was forked from");
    return 0;
}

static PyObject *read_error(Restorer *self, int error) {
    if (error == 0) Py_RETURN_NONE;
    return PyObject_CallFunction(PyExc_OSError, "isO", error, strerror(error), self->name);
}

/* read() on the descriptor: the bytes restored ahead for this call (however many), or
   restored now, and then the next piece started ahead, unless size is negative (all to
   the end, here) or the restore has ended. */
static PyObject *read_fd(Restorer *self, Py_ssize_t size) {
    Result r = {NULL, 0, 0, NULL, 0};
    flosk_status status = FLOSK_MORE;
    int error = 0;
    if (self->ahead || self->ahead_bytes != NULL) {
        finish_ahead(self);
        if (!check_restorer(self)) return NULL;
        r.bytes = self->ahead_bytes;
        self->ahead_bytes = NULL;
        r.size = self->ahead_len;
        r.capacity = self->ahead_size;
        status = self->ahead_status;
        error = self->ahead_error;
    } else if (!start_result(&r, size < 0 ? (size_t)1 << 20 : (size_t)size)) {
        return NULL;
    }
    /* Without a piece from ahead, or for all the rest: restored here. */
    while (status == FLOSK_MORE && error == 0 && (r.size == 0 || size < 0)) {
        if (r.size == r.capacity && !grow_result(&r, r.size + 1, (size_t)PY_SSIZE_T_MAX)) break;
        Py_BEGIN_ALLOW_THREADS
        status = restore_from_fd(self, PyBytes_AS_STRING(r.bytes), r.capacity, &r.size, &error);
        Py_END_ALLOW_THREADS
        if (size >= 0) break;
    }
    PyObject *bytes = take_bytes(&r);
    if (bytes == NULL) return NULL;
    if (status == FLOSK_MORE && error == 0 && size >= 0)
        start_ahead(self, (size_t)size > AHEAD_CHUNK ? (size_t)size : AHEAD_CHUNK);
    PyObject *raised = read_error(self, error);
    if (raised == NULL) {
        Py_DECREF(bytes);
        return NULL;
    }
    return Py_BuildValue("(iNN)", (int)status, bytes, raised);
}

static PyObject *Restorer_use_descriptor(Restorer *self, PyObject *args) {
    int fd;
    unsigned long long offset;
    PyObject *name;
    if (!PyArg_ParseTuple(args, "iKO", &fd, &offset, &name)) return NULL;
    if (!lock_take(&self->lock)) return NULL;
    PyObject *result = NULL;
    if (self->fd >= 0 || self->pending.start != self->pending.end) {
        PyErr_SetString(PyExc_ValueError, "use_descriptor() comes before the first read");
    } else if (pending_reserve(&self->pending, READ_CHUNK)) {
        self->fd = fd;
        self->offset = self->start = offset;
        Py_INCREF(name);
        Py_XSETREF(self->name, name);
        Py_INCREF(Py_None);
        result = Py_None;
    }
    lock_give(&self->lock);
    return result;
}

static PyObject *Restorer_read(Restorer *self, PyObject *args) {
    PyObject *reader;
    Py_ssize_t size;
    int readinto;
    if (!PyArg_ParseTuple(args, "Onp", &reader, &size, &readinto)) return NULL;
    if (!lock_take(&self->lock)) return NULL;
    if (self->fd >= 0 && size != 0) {
        PyObject *got = check_restorer(self) ? read_fd(self, size) : NULL;
        lock_give(&self->lock);
        return got;
    }
    PyObject *result = NULL, *raised = Py_None;
    Py_INCREF(raised);
    if (size == 0) {
        result = Py_BuildValue("(iy#O)", (int)FLOSK_MORE, "", (Py_ssize_t)0, Py_None);
        goto done;
    }
    size_t limit = size < 0 ? (size_t)PY_SSIZE_T_MAX : (size_t)size;
    Result r;
    if (!start_result(&r, first_room((size_t)1 << 20, limit))) goto done;
    flosk_status status = FLOSK_MORE;
    Pending *p = &self->pending;
    while (status == FLOSK_MORE && r.size < limit) {
        if (p->start == p->end && !self->reader_ended) {
            Py_ssize_t got = fill_from(self, reader, readinto);
            if (got < 0) {
                /* The bytes restored so far are returned with what the reader raised. */
                PyObject *type, *value, *traceback;
                PyErr_Fetch(&type, &value, &traceback);
                PyErr_NormalizeException(&type, &value, &traceback);
                if (traceback != NULL && value != NULL) PyException_SetTraceback(value, traceback);
                Py_XDECREF(type);
                Py_XDECREF(traceback);
                if (value == NULL) {
                    Py_INCREF(Py_None);
                    value = Py_None;
                }
                Py_SETREF(raised, value);
                break;
            }
            if (got == 0) self->reader_ended = 1;
        }
        flosk_in in = {p->bytes + p->start, p->end - p->start, 0};
        status = restore_into(self->restorer, &in, &r, limit, self->reader_ended);
        p->start += in.pos;
        if (r.no_memory) break;
        if (status == FLOSK_MORE && self->reader_ended && r.size < limit && in.pos == in.size) {
            PyErr_SetString(PyExc_SystemError, "the restorer asked for more input after its end");
            Py_XDECREF(r.bytes);
            goto done;
        }
    }
    PyObject *bytes = take_bytes(&r);
    if (bytes != NULL) {
        result = Py_BuildValue("(iNO)", (int)status, bytes, raised);
    }
done:
    Py_DECREF(raised);
    lock_give(&self->lock);
    return result;
}

/* Takes the lock, and waits for a restore running ahead: the context is the caller's. */
static int take_restorer(Restorer *self) {
    if (!lock_take(&self->lock)) return 0;
    finish_ahead(self);
    if (check_restorer(self)) return 1;
    lock_give(&self->lock);
    return 0;
}

static PyObject *Restorer_report(Restorer *self, PyObject *args) {
    (void)args;
    if (!take_restorer(self)) return NULL;
    flosk_report report = new_report();
    flosk_status status = flosk_restorer_report(self->restorer, &report);
    lock_give(&self->lock);
    return report_dict(status, &report);
}

/* The bytes after the first stream and its check: what the restorer took beyond them and
   the input it was given and did not take. */
static PyObject *Restorer_unused(Restorer *self, PyObject *args) {
    (void)args;
    if (!take_restorer(self)) return NULL;
    const void *taken = NULL;
    size_t n = flosk_restorer_unused(self->restorer, &taken);
    size_t left = self->pending.end - self->pending.start;
    PyObject *b = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(n + left));
    if (b != NULL) {
        if (n > 0) memcpy(PyBytes_AS_STRING(b), taken, n);
        if (left > 0) memcpy(PyBytes_AS_STRING(b) + n, self->pending.bytes + self->pending.start, left);
    }
    lock_give(&self->lock);
    return b;
}

static PyObject *Restorer_reset(Restorer *self, PyObject *args) {
    (void)args;
    if (!take_restorer(self)) return NULL;
    Py_CLEAR(self->ahead_bytes);
    flosk_restorer_reset(self->restorer);
    self->pending.start = self->pending.end = 0;
    self->reader_ended = 0;
    self->offset = self->start;
    lock_give(&self->lock);
    Py_RETURN_NONE;
}

static PyObject *Restorer_pending(Restorer *self, void *closure) {
    (void)closure;
    if (!take_restorer(self)) return NULL;
    size_t n = self->pending.end - self->pending.start;
    lock_give(&self->lock);
    return PyLong_FromSize_t(n);
}

static PyMethodDef RESTORER_METHODS[] = {
    {"run", (PyCFunction)Restorer_run, METH_VARARGS,
     "run(buffer, max_length, end) -> (status, bytes): at most max_length bytes (all when negative)"},
    {"read", (PyCFunction)Restorer_read, METH_VARARGS,
     "read(reader, size, readinto) -> (status, bytes, exception or None): input from reader"},
    {"use_descriptor", (PyCFunction)Restorer_use_descriptor, METH_VARARGS,
     "use_descriptor(fd, offset, name): read() reads the file from offset, restoring ahead"},
    {"report", (PyCFunction)Restorer_report, METH_NOARGS, "report() -> the report as a dict"},
    {"unused", (PyCFunction)Restorer_unused, METH_NOARGS, "unused() -> the bytes after the stream"},
    {"reset", (PyCFunction)Restorer_reset, METH_NOARGS, "reset(): ready for a new input"},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef RESTORER_GETSET[] = {
    {"pending", (getter)Restorer_pending, NULL, "input bytes given and not consumed yet", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject RESTORER_TYPE = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "flosk._flosk.Restorer",
    .tp_basicsize = sizeof(Restorer),
    .tp_dealloc = (destructor)Restorer_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Restorer(one_stream=False): a restorer context",
    .tp_methods = RESTORER_METHODS,
    .tp_getset = RESTORER_GETSET,
    .tp_init = (initproc)Restorer_init,
    .tp_new = PyType_GenericNew,
};

typedef struct {
    PyObject_HEAD
    flosk_packer *packer;
    CallLock lock;
} Packer;

static int Packer_init(Packer *self, PyObject *args, PyObject *kwds) {
    static char *keywords[] = {"threads", "no_check", NULL};
    int threads = 0, no_check = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ip", keywords, &threads, &no_check)) return -1;
    if (self->packer != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "Packer.__init__ called twice");
        return -1;
    }
    if (!lock_init(&self->lock)) return -1;
    self->packer = flosk_packer_new();
    if (self->packer == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    if (flosk_packer_set(self->packer, FLOSK_PARAM_THREADS, threads) != FLOSK_OK ||
        flosk_packer_set(self->packer, FLOSK_PARAM_CHECK, !no_check) != FLOSK_OK) {
        flosk_report report = new_report();
        flosk_packer_report(self->packer, &report);
        PyErr_SetString(PyExc_ValueError, report.reason != NULL ? report.reason : "threads refused by the library");
        return -1;
    }
    return 0;
}

static void Packer_dealloc(Packer *self) {
    flosk_packer_free(self->packer);
    lock_free(&self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static PyObject *Packer_run(Packer *self, PyObject *args) {
    Py_buffer data;
    int end;
    if (!PyArg_ParseTuple(args, "y*p", &data, &end)) return NULL;
    if (!lock_take(&self->lock)) {
        PyBuffer_Release(&data);
        return NULL;
    }
    PyObject *result = NULL;
    Result r;
    if (!start_result(&r, (size_t)data.len / 2 + 65536)) goto done;
    flosk_in in = {data.buf, (size_t)data.len, 0};
    flosk_status status;
    for (;;) {
        flosk_out out = {PyBytes_AS_STRING(r.bytes), r.capacity, r.size};
        Py_BEGIN_ALLOW_THREADS
        status = flosk_packer_run(self->packer, &in, &out, end);
        Py_END_ALLOW_THREADS
        r.size = out.pos;
        if (status != FLOSK_MORE || out.pos < out.size) break;
        if (!grow_result(&r, r.size + 1, (size_t)PY_SSIZE_T_MAX)) break;
    }
    PyObject *bytes = take_bytes(&r);
    if (bytes != NULL) result = Py_BuildValue("(iN)", (int)status, bytes);
done:
    lock_give(&self->lock);
    PyBuffer_Release(&data);
    return result;
}

/* Every packed byte that the input so far determines, the stream not ended. */
static PyObject *Packer_flush(Packer *self, PyObject *args) {
    (void)args;
    if (!lock_take(&self->lock)) return NULL;
    PyObject *result = NULL;
    Result r;
    if (!start_result(&r, 65536)) goto done;
    flosk_status status;
    for (;;) {
        flosk_out out = {PyBytes_AS_STRING(r.bytes), r.capacity, r.size};
        Py_BEGIN_ALLOW_THREADS
        status = flosk_packer_flush(self->packer, &out);
        Py_END_ALLOW_THREADS
        r.size = out.pos;
        if (status != FLOSK_MORE) break;
        if (!grow_result(&r, r.size + 1, (size_t)PY_SSIZE_T_MAX)) break;
    }
    PyObject *bytes = take_bytes(&r);
    if (bytes != NULL) result = Py_BuildValue("(iN)", (int)status, bytes);
done:
    lock_give(&self->lock);
    return result;
}

static PyObject *Packer_report(Packer *self, PyObject *args) {
    (void)args;
    if (!lock_take(&self->lock)) return NULL;
    flosk_report report = new_report();
    flosk_status status = flosk_packer_report(self->packer, &report);
    lock_give(&self->lock);
    return report_dict(status, &report);
}

static PyObject *Packer_reset(Packer *self, PyObject *args) {
    (void)args;
    if (!lock_take(&self->lock)) return NULL;
    flosk_packer_reset(self->packer);
    lock_give(&self->lock);
    Py_RETURN_NONE;
}

static PyMethodDef PACKER_METHODS[] = {
    {"run", (PyCFunction)Packer_run, METH_VARARGS, "run(buffer, end) -> (status, bytes): the packed bytes ready"},
    {"flush", (PyCFunction)Packer_flush, METH_NOARGS,
     "flush() -> (status, bytes): every packed byte that can be given before the end"},
    {"report", (PyCFunction)Packer_report, METH_NOARGS, "report() -> the report as a dict"},
    {"reset", (PyCFunction)Packer_reset, METH_NOARGS, "reset(): a new stream, the parameters kept"},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject PACKER_TYPE = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "flosk._flosk.Packer",
    .tp_basicsize = sizeof(Packer),
    .tp_dealloc = (destructor)Packer_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Packer(threads=0, no_check=False): a packer context",
    .tp_methods = PACKER_METHODS,
    .tp_init = (initproc)Packer_init,
    .tp_new = PyType_GenericNew,
};

static PyMethodDef METHODS[] = {
    {"restore", py_restore, METH_VARARGS, "restore(buffer) -> (status, bytes, report)"},
    {"pack", py_pack, METH_VARARGS, "pack(buffer, threads, no_check) -> (status, bytes, report)"},
    {"restore_stream", py_restore_stream, METH_VARARGS, "restore_stream(source, sink) -> (status, report, read errno, write errno)"},
    {"pack_stream", py_pack_stream, METH_VARARGS,
     "pack_stream(source, sink, threads, no_check) -> (status, report, read errno, write errno)"},
    {"repair", py_repair, METH_VARARGS, "repair(buffer, limit, threads) -> (status, bytes, report)"},
    {"version", py_version, METH_NOARGS, "version() -> the library's release"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "flosk._flosk", "libflosk's C interface, for the module flosk.", -1, METHODS,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__flosk(void) {
    if (PyType_Ready(&RESTORER_TYPE) < 0 || PyType_Ready(&PACKER_TYPE) < 0) return NULL;
    PyObject *m = PyModule_Create(&MODULE);
    if (m == NULL) return NULL;
    static const struct {
        const char *name;
        int value;
    } CONSTANTS[] = {
        {"OK", FLOSK_OK},
        {"ERROR", FLOSK_ERROR},
        {"DAMAGED", FLOSK_DAMAGED},
        {"MORE", FLOSK_MORE},
        {"ERROR_ARGUMENT", FLOSK_ERROR_ARGUMENT},
        {"ERROR_NO_MEMORY", FLOSK_ERROR_NO_MEMORY},
        {"ERROR_NO_THREAD", FLOSK_ERROR_NO_THREAD},
        {"ERROR_SOURCE", FLOSK_ERROR_SOURCE},
        {"ERROR_SINK", FLOSK_ERROR_SINK},
        {"ERROR_SPACE", FLOSK_ERROR_SPACE},
        {"ERROR_STATE", FLOSK_ERROR_STATE},
        {"DAMAGE_NONE", FLOSK_DAMAGE_NONE},
        {"DAMAGE_NOT_PACKED", FLOSK_DAMAGE_NOT_PACKED},
        {"DAMAGE_AFTER_CHECK", FLOSK_DAMAGE_AFTER_CHECK},
        {"REPAIR_REPAIRED", FLOSK_REPAIR_REPAIRED},
        {"REPAIR_NOTHING", FLOSK_REPAIR_NOTHING},
        {"REPAIR_NOT_PACKED", FLOSK_REPAIR_NOT_PACKED},
    };
    for (size_t i = 0; i < sizeof CONSTANTS / sizeof CONSTANTS[0]; i++) {
        if (PyModule_AddIntConstant(m, CONSTANTS[i].name, CONSTANTS[i].value)) goto failed;
    }
    Py_INCREF(&RESTORER_TYPE);
    if (PyModule_AddObject(m, "Restorer", (PyObject *)&RESTORER_TYPE)) {
        Py_DECREF(&RESTORER_TYPE);
        goto failed;
    }
    Py_INCREF(&PACKER_TYPE);
    if (PyModule_AddObject(m, "Packer", (PyObject *)&PACKER_TYPE)) {
        Py_DECREF(&PACKER_TYPE);
        goto failed;
    }
    return m;
failed:
    Py_DECREF(m);
    return NULL;
}
