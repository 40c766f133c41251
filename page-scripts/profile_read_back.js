(function () {
  // Evaluated by the profile sync after a tick; its value crosses to the program, which converts it
  // on its UI thread. Whatever the page put in the record, only its three names go, measured here
  // first: typeof and the length of a primitive string are the language's own, which no page can
  // replace. A record longer than the cap goes as {dropped: its length} instead.
  var CAP = 4096;
  try {
    if (window.__TALV_PROFILE_TICK__) window.__TALV_PROFILE_TICK__();
    var record = window.__TALV_PROFILE__;
    if (record === undefined || record === null) return null;
    if (typeof record === 'string') return record.length <= CAP ? record : { dropped: record.length };
    if (typeof record !== 'object') return null;
    var nickname = record.nickname;
    var username = record.username;
    var source = record.source;
    var units = 0;
    if (nickname === undefined) nickname = null;
    if (username === undefined) username = null;
    if (source === undefined) source = null;
    // A name that is neither text nor null makes the record unreadable.
    if (nickname !== null) {
      if (typeof nickname !== 'string') return null;
      units += nickname.length;
    }
    if (username !== null) {
      if (typeof username !== 'string') return null;
      units += username.length;
    }
    if (source !== null) {
      if (typeof source !== 'string') return null;
      units += source.length;
    }
    if (units > CAP) return { dropped: units };
    return { nickname: nickname, username: username, source: source };
  } catch (e) {
    return null;
  }
})()
