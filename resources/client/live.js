// The presentation page of a poll (Live.htm): its bars follow the poll's
// live counts (/live/{poll}, Server-Sent Events) without a reload. Rows
// glide to their new places when a target overtakes another (unless the
// viewer asks for reduced motion); once the poll closes the final ranking
// shows, with the counts even when they were hidden while it ran. Without
// EventSource the page stays as it was served.
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("liveData").textContent);
  var list = document.getElementById("liveBars");
  var total = document.getElementById("liveTotal");
  var state = document.getElementById("liveState");
  var still = window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  var rows = {};
  var order = {};  // a target's place in the poll, for ties

  data.targets.forEach(function (t, i) {
    order[t.id] = i;
    var li = document.createElement("li");
    li.className = "row";
    li.dataset.target = t.id;
    if (t.photo) {
      var img = document.createElement("img");
      img.src = t.photo;
      img.alt = "";
      li.appendChild(img);
    } else {
      li.appendChild(document.createElement("span")).className = "nophoto";
    }
    var name = li.appendChild(document.createElement("span"));
    name.className = "name";
    name.textContent = t.name;
    var bar = li.appendChild(document.createElement("span"));
    bar.className = "bar";
    bar.appendChild(document.createElement("span")).className = "fill";
    var count = li.appendChild(document.createElement("span"));
    count.className = "count";
    rows[t.id] = li;
    list.appendChild(li);
  });

  function show(s) {
    var counts = s.counts || {};
    var hidden = s.hidden || (data.hide && s.open);
    var ids = data.targets.map(function (t) { return t.id; });
    ids.sort(function (a, b) {
      return (counts[b] || 0) - (counts[a] || 0) || order[a] - order[b];
    });
    var most = 0;
    ids.forEach(function (id) { most = Math.max(most, counts[id] || 0); });
    // Where each row stands now, to glide from there.
    var before = {};
    ids.forEach(function (id) { before[id] = rows[id].getBoundingClientRect().top; });
    ids.forEach(function (id, place) {
      var li = rows[id], n = counts[id] || 0;
      li.hidden = data.top > 0 && place >= data.top;
      li.querySelector(".fill").style.width = hidden || most === 0 ? "0" : (100 * n / most) + "%";
      li.querySelector(".count").textContent = hidden ? "" :
        n + " 票 · " + (s.total > 0 ? Math.round(1000 * n / s.total) / 10 : 0) + "%";
      list.appendChild(li);
    });
    if (!still)
      ids.forEach(function (id) {
        var li = rows[id], moved = before[id] - li.getBoundingClientRect().top;
        if (!moved || li.hidden) return;
        li.style.transition = "none";
        li.style.transform = "translateY(" + moved + "px)";
        li.getBoundingClientRect();  // the old place is drawn first
        li.style.transition = "";
        li.style.transform = "";
      });
    total.textContent = hidden ? "—" : String(s.total);
    document.body.classList.toggle("closed", !s.open);
    state.textContent = s.open ? "投票进行中" : "投票已结束 · 最终排名";
  }

  show(data);
  if (!window.EventSource) return;
  var events = new EventSource("/live/" + data.poll);
  events.onmessage = function (e) { show(JSON.parse(e.data)); };
})();
