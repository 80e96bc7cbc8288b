// web/screen.js -- unflosk's 80-column text screen with a cursor, and what a restore
// shows on it: the same texts at the same places as on a terminal.
(function (root) {
  'use strict';

  const COLUMNS = 80;
  const UNFLOSKING = 'Unflosking...: ';
  const UNFLOSKED_TO = 'Unflosked To...: ';
  const THANKS = 'Thanks For Using UNFLOSK.EXE Version 1.2';
  const WARNING = 'WARNING...: CANNOT UNFLOSK FILE!';
  const FAILURE = ['File(s) NOT Found!', 'Or NOT Accessable!'];

  // Rows of characters; ROW and COL (from 1) are the cursor. COL may be 81 after an item
  // that ended at column 80.
  class Screen {
    constructor() {
      this.rows = [[]];
      this.row = 1;
      this.col = 1;
    }

    put(ch) {
      if (this.col > COLUMNS) this.newRow();
      const cells = this.rows[this.row - 1];
      while (cells.length < this.col - 1) cells.push(' ');
      cells[this.col - 1] = ch;
      this.col += 1;
    }

    newRow() {
      this.row += 1;
      this.col = 1;
      if (this.rows.length < this.row) this.rows.push([]);
    }

    // One printed item: begun on the next row when it does not fit in the rest of this
    // one (unless the cursor is at column 1); longer than a row, it goes on there.
    print(item) {
      if (this.col > 1 && item.length > COLUMNS + 1 - this.col) this.newRow();
      for (const ch of item) this.put(ch);
    }

    // A line end at column 81 is the one that row already had: no empty row.
    lineEnd() {
      this.newRow();
    }

    moveTo(row, col) {
      while (this.rows.length < row) this.rows.push([]);
      this.row = row;
      this.col = col;
    }

    // Every row but the last was ended by a line end; the last shows as far as written.
    text() {
      return this.rows.map((cells) => cells.join('')).join('\n');
    }
  }

  // A number as unflosk prints it: a sign position (a blank), the digits, one blank.
  function numberText(n) {
    return ' ' + n + ' ';
  }

  // What `unflosk NAME OUT` shows for one restore, driven by the job's progress.
  class RestoreScreen {
    constructor(inName, total) {
      this.screen = new Screen();
      this.total = total;
      this.last = -1;
      this.screen.print(UNFLOSKING);
      this.screen.print(inName);
      this.screen.lineEnd();
      this.progRow = this.screen.row;
      this.progCol = this.screen.col;
    }

    // One report: the share of the file consumed, rewritten in place. A report equal to
    // the last one would change no character, and an empty file has no share.
    report(consumed) {
      if (this.total <= 0) return;
      const p = Math.floor((consumed * 100) / this.total);
      if (p === this.last) return;
      this.last = p;
      this.screen.moveTo(this.progRow, this.progCol);
      this.screen.print(numberText(p));
      this.screen.print('% done');
    }

    restored(outName) {
      this.screen.moveTo(this.progRow, this.progCol);
      this.screen.print(UNFLOSKED_TO);
      this.screen.print(outName);
      this.screen.lineEnd();
      this.screen.print(THANKS);
      this.screen.lineEnd();
    }

    damaged() {
      this.screen.print(WARNING);
      this.screen.lineEnd();
    }

    failed() {
      for (const line of FAILURE) {
        this.screen.print(line);
        this.screen.lineEnd();
      }
    }

    // unflosk's closing lines for its exit status on the file: 0 restored, 1 its
    // failure, 2 a damaged stream.
    ended(classicStatus, outName) {
      if (classicStatus === 0) this.restored(outName);
      else if (classicStatus === 2) this.damaged();
      else this.failed();
    }

    text() {
      return this.screen.text();
    }
  }

  // flosk's progress line as a terminal of COLUMNS shows it: the name cut at its start
  // to fit, the last column left free.
  function progressLine(name, percent) {
    const head = 'flosk: ';
    const tail = ': ' + percent + '%';
    const chars = [...name];
    const room = COLUMNS - 1 - head.length - tail.length;
    if (chars.length <= room) return head + name + tail;
    return head + '...' + chars.slice(chars.length - (room - 3)).join('') + tail;
  }

  // What `flosk -v NAME` shows for one pack on a terminal: the progress line while it
  // works, then its line for the file.
  class PackScreen {
    constructor(name, total) {
      this.name = name;
      this.total = total;
      this.line = '';
    }

    report(done) {
      if (this.total <= 0) return;
      this.line = progressLine(this.name, Math.min(100, Math.floor((done * 100) / this.total)));
    }

    ended(line) {
      this.line = line + '\n';
    }

    text() {
      return this.line;
    }
  }

  const api = {Screen, RestoreScreen, PackScreen, progressLine, numberText, COLUMNS};
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.FloskScreen = api;
})(typeof self !== 'undefined' ? self : this);
