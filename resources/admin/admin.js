// The administration's pages: one page, its views drawn from the JSON API
// (docs/api.md). Texts from the server are always set as text, never as
// markup. The CSRF token given at login is kept for this tab only.
'use strict';

const state = { csrf: sessionStorage.getItem('csrf') || '', pollPage: 1, userPage: 1, auditPage: 1, poll: 0, target: 0 };
const $ = (id) => document.getElementById(id);

// ---- talking to the server ----

class ApiError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

async function api(method, path, body, contentType) {
  const headers = {};
  if (method !== 'GET') headers['X-CSRF-Token'] = state.csrf;
  let payload;
  if (body instanceof Blob) {
    payload = body;
    headers['Content-Type'] = contentType || body.type || 'application/octet-stream';
  } else if (body !== undefined) {
    payload = JSON.stringify(body);
    headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(path, { method, headers, body: payload, credentials: 'same-origin' });
  const text = await response.text();
  let data = {};
  try { data = text ? JSON.parse(text) : {}; } catch (e) { data = {}; }
  if (response.status === 401 && path !== '/api/login') showLogin();
  if (!response.ok) throw new ApiError(response.status, data.error || statusText(response.status));
  return data;
}

// A failure the server did not explain (a proxy's page, the host's limit), in words.
function statusText(status) {
  if (status === 413) return '文件太大，超过了上传限制（Config.ini 的 AdminUploadMB）。';
  if (status === 502 || status === 503 || status === 504) return '服务器暂时无法处理，请稍后再试。';
  return '操作失败（HTTP ' + status + '）。';
}

// Where a message about an action shows: the status line of the form or
// panel the action came from, else the page's.
let sayAt = null;

function statusNear(node) {
  const box = node && node.closest && node.closest('form, .panel, section');
  return (box && box.querySelector('.status')) || $('message');
}

function say(text, ok, near) {
  const m = near ? statusNear(near) : (sayAt || $('message'));
  m.textContent = text || '';
  m.className = (m.id === 'message' ? '' : 'status ') + (text ? (ok ? 'ok' : 'error') : '');
}

// Runs an action, its messages shown near `near`, and its failure too.
async function run(action, near) {
  const before = sayAt;
  sayAt = near ? statusNear(near) : null;
  try {
    await action();
  } catch (e) {
    if (e.status !== 401) say(e.message, false);
  } finally {
    sayAt = before;
  }
}

// ---- building the views ----

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props || {});
  for (const c of children) node.append(c);
  return node;
}

function button(label, onClick, danger) {
  const b = el('button', { type: 'button', textContent: label, className: danger ? 'danger' : '' });
  b.addEventListener('click', () => run(onClick, b));
  return b;
}

function row(cells) {
  const tr = document.createElement('tr');
  for (const c of cells) tr.append(c instanceof Node ? c : el('td', { textContent: String(c) }));
  return tr;
}

function actions(...items) {
  return el('td', { className: 'actions' }, ...items);
}

function pager(box, page, hasNext, go) {
  box.replaceChildren();
  if (page > 1) box.append(button('上一页', () => go(page - 1)));
  box.append(el('span', { textContent: '第 ' + page + ' 页' }));
  if (hasNext) box.append(button('下一页', () => go(page + 1)));
}

const views = ['login', 'polls', 'poll', 'target', 'results', 'users', 'options', 'log', 'audit'];

function show(view) {
  // A message belongs to the screen it was said on.
  for (const m of document.querySelectorAll('.status, #message')) { m.textContent = ''; m.className = m.id === 'message' ? '' : 'status'; }
  for (const v of views) $('view-' + v).hidden = v !== view;
  const section = { poll: 'polls', target: 'polls', results: 'polls' }[view] || view;
  for (const b of document.querySelectorAll('nav button[data-view]')) {
    if (b.dataset.view === section) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
}

function showLogin() {
  state.csrf = '';
  sessionStorage.removeItem('csrf');
  $('nav').hidden = true;
  show('login');
}

function loggedIn(name, csrf) {
  state.csrf = csrf;
  sessionStorage.setItem('csrf', csrf);
  $('who').textContent = name;
  $('nav').hidden = false;
}

// ---- polls ----

async function loadPolls(page) {
  const query = new URLSearchParams({ page, search: $('poll-search-text').value.trim(), filter: $('poll-filter').value });
  const data = await api('GET', '/api/polls?' + query);
  state.pollPage = data.page;
  const body = $('poll-table').tBodies[0];
  body.replaceChildren();
  for (const p of data.polls) body.append(pollRow(p, data.home));
  pager($('poll-pager'), data.page, data.page < data.pages, loadPolls);
  show('polls');
}

function pollRow(p, home) {
  const online = p.Active > 0;
  const title = p.Title + (p.PollID === home ? '（首页）' : '');
  return row([p.PollID, title, online ? '是' : '否', p.Votes, p.EndDate ? p.EndDate.replace('T', ' ') : '',
    actions(
      button('编辑', () => openPoll(p.PollID)),
      button(online ? '下线' : '上线', () => setOnline(p.PollID, !online)),
      button('结果', () => openResults(p.PollID)),
      button('复制', () => copyPoll(p.PollID)),
      button('设为首页', () => setHome(p.PollID)),
      button('删除', () => deletePoll(p), true))]);
}

async function setOnline(id, online) {
  await api('PUT', '/api/polls/' + id + '/online', { online });
  await loadPolls(state.pollPage);
  say(online ? '投票已上线。' : '投票已下线。', true, $('poll-table'));
}

async function copyPoll(id) {
  const data = await api('POST', '/api/polls/' + id + '/copy');
  await openPoll(data.PollID);
  say('已复制为投票 ' + data.PollID + '。', true, $('poll-form'));
}

async function setHome(id) {
  const data = await api('PUT', '/api/home', { PollID: id });
  await loadPolls(state.pollPage);
  say(data.message, true, $('poll-table'));
}

async function deletePoll(p) {
  // Said before the question: the server refuses it anyway.
  if (p.Active > 0) return say('请先将投票下线，再删除。', false);
  if (!confirm('是否删除投票“' + p.Title + '”？')) return;
  await api('DELETE', '/api/polls/' + p.PollID);
  await loadPolls(state.pollPage);
  say('投票已删除。', true, $('poll-table'));
}

// The poll's settings as the form shows them. The closing time is the one
// control: a time typed is a closing time, an empty field none.
function pollFields() {
  return {
    Title: $('poll-title').value,
    PollTypeID: Number($('poll-type').value),
    AllowVotes: Number($('poll-allow').value) || 1,
    CanRepost: $('poll-repost').checked,
    CanViewStats: !$('poll-stats').checked ? 0 : ($('poll-stats-end').checked ? 2 : 1),
    Content: $('poll-content').value,
    EndDate: $('poll-end').value || null,
  };
}

function fillPollForm(p) {
  $('poll-title').value = p.Title || '';
  $('poll-type').value = String(p.PollTypeID || 0);
  $('poll-allow').value = p.AllowVotes || 1;
  $('poll-repost').checked = !!p.CanRepost;
  $('poll-stats').checked = p.CanViewStats === undefined ? true : !!p.CanViewStats;
  $('poll-stats-end').checked = p.CanViewStats === 2;
  $('poll-stats-end').disabled = !$('poll-stats').checked;
  $('poll-end').value = p.EndDate ? p.EndDate.slice(0, 16) : '';
  $('poll-content').value = p.Content || '';
}

// The rule these settings give the voters, in words (as the console says it).
async function showRule() {
  const f = pollFields();
  const query = new URLSearchParams({ PollTypeID: f.PollTypeID, CanRepost: f.CanRepost ? 1 : 0, AllowVotes: f.AllowVotes });
  $('poll-rule').textContent = (await api('GET', '/api/rule?' + query)).rule;
}

function picture(img, url) {
  img.hidden = !url;
  if (url) img.src = url + '?t=' + Date.now();
}

async function openPoll(id) {
  state.poll = id || 0;
  $('poll-heading').textContent = id ? '编辑投票 ' + id : '新建投票';
  $('poll-extra').hidden = !id;
  $('poll-media').disabled = !id;
  if (!id) {
    fillPollForm({});
    show('poll');
    await showRule();
    return;
  }
  const p = await api('GET', '/api/polls/' + id);
  fillPollForm(p);
  $('poll-rule').textContent = p.Rule;
  picture($('poll-intro'), p.IntroImage);
  showTargets(p.targets);
  $('target-pick-list').replaceChildren();
  show('poll');
  await loadShare(id);
}

// The candidates in the poll's order: each renamed in place, moved up or
// down, opened or removed.
function showTargets(targets) {
  state.targets = targets;
  const list = $('target-list');
  list.replaceChildren();
  targets.forEach((t, i) => list.append(targetItem(t, i, targets.length)));
}

function targetItem(t, i, count) {
  const item = el('li', {});
  item.dataset.id = t.TargetID;
  if (t.Photo) item.append(el('img', { src: t.Photo, alt: t.Name }));
  const name = el('input', { value: t.Name, className: 'name' });
  name.setAttribute('aria-label', '第 ' + (i + 1) + ' 个投票对象的名称');
  name.addEventListener('change', () => run(() => renameTarget(t, name), name));
  item.append(name, el('span', { className: 'votes', textContent: t.Votes + ' 票' }));
  const up = button('上移', () => moveTarget(i, -1));
  const down = button('下移', () => moveTarget(i, 1));
  up.disabled = i === 0;
  down.disabled = i === count - 1;
  up.setAttribute('aria-label', '上移 ' + t.Name);
  down.setAttribute('aria-label', '下移 ' + t.Name);
  item.append(el('span', { className: 'bar' }, up, down,
    button('编辑', () => openTarget(t.TargetID)),
    button('删除', () => removeTarget(t.TargetID), true)));
  return item;
}

async function renameTarget(t, input) {
  const name = input.value.trim();
  if (!name) { input.value = t.Name; return say('请输入名称', false); }
  await api('PUT', '/api/targets/' + t.TargetID, { Name: name });
  t.Name = name;
  say('已改名为“' + name + '”。', true);
}

async function moveTarget(i, step) {
  const targets = state.targets.slice();
  const [moved] = targets.splice(i, 1);
  targets.splice(i + step, 0, moved);
  await api('PUT', '/api/polls/' + state.poll + '/order', { order: targets.map((t) => t.TargetID).join(',') });
  showTargets(targets);
  const buttons = $('target-list').children[i + step].querySelectorAll('button');
  buttons[step < 0 || i + step === targets.length - 1 ? 0 : 1].focus();
  say('顺序已保存。', true);
}

// Each chosen photo becomes a candidate named after its file, added in turn.
async function addPhotoTargets() {
  const files = Array.from($('target-photos').files);
  $('target-photos').value = '';
  let added = 0;
  for (const file of files) {
    say('正在添加 ' + (added + 1) + '/' + files.length + '：' + file.name, true);
    const t = await api('POST', '/api/polls/' + state.poll + '/photo-targets?name=' + encodeURIComponent(file.name), file);
    state.targets.push({ TargetID: t.TargetID, Name: t.Name, Photo: t.Photo, Votes: 0 });
    showTargets(state.targets);
    added++;
  }
  if (added) say('已添加 ' + added + ' 个投票对象。', true);
}

// ---- sharing ----

async function loadShare(id) {
  const data = await api('GET', '/api/polls/' + id + '/share');
  const base = '/api/polls/' + id;
  $('share-url').textContent = data.url;
  $('share-url').href = data.url;
  $('share-open').href = data.url;
  $('share-png').href = base + '/qr.png';
  $('share-svg').href = base + '/qr.svg';
  $('share-qr').src = base + '/qr.svg?t=' + Date.now();
  $('share-note').hidden = !data.note;
  $('share-note').textContent = data.note || '';
  screenBase = data.url.replace('/Poll.htm?', '/Live.htm?');
  screenLink();
}

// The big screen's address, with the options chosen.
let screenBase = '';
function screenLink() {
  const top = parseInt($('screen-top').value, 10);
  $('screen-open').href = screenBase + (top > 0 ? '&top=' + top : '') +
    ($('screen-hide').checked ? '&hide=1' : '') + ($('screen-dark').checked ? '&theme=dark' : '');
}

async function copyShare() {
  const url = $('share-url').textContent;
  try {
    await navigator.clipboard.writeText(url);
  } catch (e) {
    // Without the clipboard API (plain HTTP off this machine): select it for Ctrl+C.
    const range = document.createRange();
    range.selectNodeContents($('share-url'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return say('请按 Ctrl+C 复制已选中的链接。', true);
  }
  say('链接已复制。', true);
}

async function savePoll(event) {
  event.preventDefault();
  if (!$('poll-title').value.trim()) return say('请输入投票标题', false);
  const end = $('poll-end');
  if (end.value === '' && end.validity.badInput) return say('截止时间不完整，请填写完整或点“不设截止时间”。', false);
  if (state.poll) {
    await api('PUT', '/api/polls/' + state.poll, pollFields());
    await openPoll(state.poll);
    say('投票已保存。', true, $('poll-form'));
  } else {
    const data = await api('POST', '/api/polls', pollFields());
    await openPoll(data.PollID);
    say('投票已创建，请添加投票对象。', true, $('candidates'));
  }
}

// Sends the file chosen in `input` (then cleared), named as the client has it.
async function upload(method, url, input) {
  const file = input.files[0];
  input.value = '';
  if (!file) return null;
  return api(method, url + '?name=' + encodeURIComponent(file.name), file);
}

async function insertMedia(url, input, textarea) {
  const data = await upload('POST', url, input);
  if (!data) return;
  const at = textarea.selectionStart || textarea.value.length;
  textarea.value = textarea.value.slice(0, at) + data.html + textarea.value.slice(at);
  say('已插入，保存后生效。', true);
}

// A picture of the poll or target: `url` takes the upload (PUT) and its
// removal (DELETE); the reply names the new file in `field`.
async function setPicture(url, input, img, field, done) {
  const data = await upload('PUT', url, input);
  if (!data) return;
  picture(img, data[field]);
  say(done, true);
}

async function clearPicture(url, img) {
  await api('DELETE', url);
  picture(img, '');
}

const introUrl = () => '/api/polls/' + state.poll + '/intro';
const photoUrl = () => '/api/targets/' + state.target + '/photo';

async function addTarget(event) {
  event.preventDefault();
  const name = $('target-name').value.trim();
  if (!name) return say('请输入名称', false);
  const t = await api('POST', '/api/polls/' + state.poll + '/targets', { Name: name, Note: $('target-note').value });
  $('target-name').value = '';
  $('target-note').value = '';
  state.targets.push({ TargetID: t.TargetID, Name: name, Photo: '', Votes: 0 });
  showTargets(state.targets);
  say('投票对象已添加。', true);
}

async function removeTarget(id) {
  if (!confirm('是否删除投票对象？')) return;
  await api('DELETE', '/api/polls/' + state.poll + '/targets/' + id);
  showTargets(state.targets.filter((t) => t.TargetID !== id));
  say('投票对象已删除。', true, $('candidates'));
}

async function pickTargets(event) {
  event.preventDefault();
  const query = new URLSearchParams({ search: $('target-pick-text').value.trim(), except: state.poll });
  const data = await api('GET', '/api/targets?' + query);
  const list = $('target-pick-list');
  list.replaceChildren();
  for (const t of data.targets) {
    const item = el('li', {});
    if (t.Photo) item.append(el('img', { src: t.Photo, alt: t.Name }));
    item.append(el('strong', { textContent: t.Name }), button('加入投票', () => linkTarget(t.TargetID)));
    list.append(item);
  }
  if (!data.targets.length) list.append(el('li', { textContent: '没有找到。' }));
}

async function linkTarget(id) {
  await api('POST', '/api/polls/' + state.poll + '/stored-targets', { TargetID: id });
  await openPoll(state.poll);
}

// ---- one target ----

async function openTarget(id) {
  state.target = id;
  const t = await api('GET', '/api/targets/' + id);
  $('target-edit-name').value = t.Name;
  $('target-edit-note').value = t.Note;
  picture($('target-photo'), t.Photo);
  show('target');
}

async function saveTarget(event) {
  event.preventDefault();
  const name = $('target-edit-name').value.trim();
  if (!name) return say('请输入名称', false);
  await api('PUT', '/api/targets/' + state.target, { Name: name, Note: $('target-edit-note').value });
  await openPoll(state.poll);
  say('投票对象已保存。', true, $('candidates'));
}


// ---- results ----

async function openResults(id) {
  state.poll = id;
  await loadResults();
  show('results');
}

// The results in place: rank (tied candidates share one), photo, votes,
// share and a bar.
async function loadResults() {
  const id = state.poll;
  const data = await api('GET', '/api/polls/' + id + '/results');
  $('results-heading').textContent = '投票结果：' + data.Title;
  $('results-summary').textContent = '共 ' + data.total + ' 票，' + data.voters + ' 人次投票' + (data.ended ? '（已结束）' : '');
  $('results-csv').href = '/api/polls/' + id + '/export.csv';
  const body = $('results-table').tBodies[0];
  body.replaceChildren();
  for (const t of data.targets) {
    const photo = el('td', {});
    if (t.Photo) photo.append(el('img', { src: t.Photo, alt: '', className: 'thumb', loading: 'lazy' }));
    const share = el('td', { className: 'share-cell' },
      el('span', { className: 'meter' }, el('span', { style: 'width:' + t.Share + '%' })),
      el('span', { textContent: t.Share + '%' }));
    const r = row([t.Rank, photo, t.Name, t.Votes, share, actions(button('查看', () => openVoters(id, t)))]);
    r.dataset.target = t.TargetID;
    body.append(r);
  }
  $('voters').hidden = true;
  $('suspicious').hidden = true;
}

// What looks bought: ballots per minute as an SVG chart (bursts in red),
// each target's top address and /24 with their shares, and the flagged
// groups, each with the button that voids it (a reason is asked for).
async function loadSuspicious() {
  const id = state.poll;
  const data = await api('GET', '/api/polls/' + id + '/suspicious');
  const names = {};
  for (const r of $('results-table').tBodies[0].rows) names[r.dataset.target] = r.cells[2].textContent;
  $('suspicious-summary').textContent = (data.groups.length ? data.groups.length + ' 组可疑选票' : '未发现可疑选票') +
    (data.voided ? '；已作废 ' + data.voided + ' 票' : '') + (data.first ? '；自 ' + data.first.replace('T', ' ') + ' 起每分钟票数：' : '');
  // The whole poll, then each target on its own scale, the poll's bursts
  // marked on all of them.
  const charts = [minuteChart('全部', data.series[0].perMinute, data.bursts)];
  for (const s of data.series.slice(1))
    charts.push(minuteChart(names[s.TargetID] || '#' + s.TargetID, s.perMinute, data.bursts));
  $('suspicious-chart').replaceChildren(...charts);
  $('restore-voided').hidden = !data.voided;
  $('restore-voided').textContent = '恢复已作废的 ' + data.voided + ' 票';
  $('restore-voided').onclick = () => restoreVoided(data.voided, Object.keys(names).map(Number));
  const body = $('suspicious-targets').tBodies[0];
  body.replaceChildren();
  const shares = (t) => [t.commonAgentShare + '%', t.quickShare + '%', t.pagelessShare + '%'];
  for (const t of data.targets)
    body.append(row([names[t.TargetID] || '#' + t.TargetID, t.ballots, t.topAddress, t.topAddressShare + '%',
                     t.topRange, t.topRangeShare + '%', ...shares(t)]));
  if (data.targets.length) body.append(row(['全部', data.poll.ballots, '', '', '', '', ...shares(data.poll)]));
  const list = $('suspicious-groups');
  list.replaceChildren();
  for (const g of data.groups)
    list.append(el('li', {}, el('span', { textContent: (g.rule === 'burst' ? '突增：' : '地址段：') + g.why + ' ' }),
                   button('作废这 ' + g.count + ' 票', () => voidGroup(g))));
  $('suspicious').hidden = false;
}

function minuteChart(title, perMinute, bursts) {
  const ns = 'http://www.w3.org/2000/svg', width = 720, height = 120;
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', title + '：每分钟票数');
  const most = Math.max(1, ...perMinute), step = width / Math.max(1, perMinute.length), hot = new Set(bursts);
  perMinute.forEach((n, m) => {
    if (!n) return;
    const bar = document.createElementNS(ns, 'rect');
    const h = Math.max(1, n / most * (height - 20));
    bar.setAttribute('x', m * step);
    bar.setAttribute('y', height - h);
    bar.setAttribute('width', Math.max(1, step - 0.5));
    bar.setAttribute('height', h);
    bar.setAttribute('fill', hot.has(m) ? '#c62828' : '#336699');
    const title = document.createElementNS(ns, 'title');
    title.textContent = '第 ' + (m + 1) + ' 分钟：' + n + ' 票';
    bar.append(title);
    svg.append(bar);
  });
  const label = document.createElementNS(ns, 'text');
  label.setAttribute('x', 4);
  label.setAttribute('y', 14);
  label.setAttribute('font-size', 12);
  label.textContent = title + '：最多 ' + most + ' 票/分钟';
  svg.append(label);
  return svg;
}

async function voidGroup(group) {
  const reason = prompt('作废这 ' + group.count + ' 票的原因：');
  if (!reason) return;
  const data = await api('POST', '/api/polls/' + state.poll + '/void', { ...group.void, reason });
  say('已作废 ' + data.count + ' 票。', true);
  await loadResults();
  await loadSuspicious();
}

// Brings back every voided ballot of the poll's targets, with a reason.
async function restoreVoided(count, targets) {
  const reason = prompt('恢复这 ' + count + ' 张已作废选票的原因：');
  if (!reason) return;
  const data = await api('POST', '/api/polls/' + state.poll + '/restore', { targets, reason });
  say('已恢复 ' + data.count + ' 票。', true);
  await loadResults();
  await loadSuspicious();
}

async function openVoters(pollId, target) {
  const data = await api('GET', '/api/polls/' + pollId + '/targets/' + target.TargetID + '/voters');
  $('voters-heading').textContent = target.Name + ' 的投票人（' + data.total + '）';
  const body = $('voters-table').tBodies[0];
  body.replaceChildren();
  for (const v of data.voters)
    body.append(row([v.UserName || '访客', v.Name, v.IP, v.CreateDate.replace('T', ' ')]));
  $('voters').hidden = false;
}

// ---- visitor accounts ----

async function loadUsers(page) {
  const query = new URLSearchParams({ page, search: $('user-search-text').value.trim() });
  const data = await api('GET', '/api/users?' + query);
  state.userPage = data.page;
  const body = $('user-table').tBodies[0];
  body.replaceChildren();
  for (const u of data.users)
    body.append(row([u.UserID, u.UserName, u.Name, u.Unit, u.Votes, u.Disabled ? '已禁用' : '正常',
      actions(
        button(u.Disabled ? '启用' : '禁用', () => setDisabled(u.UserID, !u.Disabled)),
        button('设置密码', () => setPassword(u)),
        button('删除', () => deleteUser(u), true))]));
  pager($('user-pager'), data.page, data.more, loadUsers);
  show('users');
}

async function setDisabled(id, disabled) {
  await api('PUT', '/api/users/' + id + '/disabled', { disabled });
  await loadUsers(state.userPage);
}

async function setPassword(u) {
  const password = prompt('用户“' + u.UserName + '”的新密码：');
  if (password === null) return;
  const data = await api('PUT', '/api/users/' + u.UserID + '/password', { password });
  say(data.message, true);
}

async function deleteUser(u) {
  if (!confirm('确定删除用户“' + u.UserName + '”？其投票将一并删除。')) return;
  await api('DELETE', '/api/users/' + u.UserID);
  await loadUsers(state.userPage);
}

// ---- options, logs ----

function fillOptions(o) {
  $('opt-interval').value = o.GuestVoteInterval;
  $('opt-by-address').checked = o.GuestVoteByAddress;
  $('opt-register').checked = o.AllowRegister;
  $('opt-ballot-work').value = o.BallotWork;
  $('opt-site-name').value = o.SiteName || '';
  $('opt-public-url').value = o.PublicUrl || '';
  $('log-public-key').textContent = o.LogPublicKey || '（未启用）';
}

async function loadOptions() {
  fillOptions(await api('GET', '/api/options'));
  await loadBackups();
  show('options');
}

async function loadBackups() {
  const data = await api('GET', '/api/backups');
  const schedule = data.everyHours ? '每 ' + data.everyHours + ' 小时备份一次，保留 ' + data.keep + ' 份。' : '定时备份已关闭。';
  $('backup-status').textContent = data.status + '。' + schedule;
  $('backup-status').className = data.lastError ? 'error' : '';
  $('backup-latest').hidden = !data.files.length;
  $('site-backup-latest').hidden = !data.site;
}

async function backupNow() {
  const data = await api('POST', '/api/backups');
  say('备份完成：' + data.name, true);
  await loadBackups();
  location.href = '/api/backups/latest';
}

async function siteBackupNow() {
  say('正在打包整站……', true);
  const data = await api('POST', '/api/backups/site');
  say('整站备份完成：' + data.name, true);
  await loadBackups();
  location.href = '/api/backups/site/latest';
}

async function saveOptions(event) {
  event.preventDefault();
  fillOptions(await api('PUT', '/api/options', {
    GuestVoteInterval: Number($('opt-interval').value) || 0,
    GuestVoteByAddress: $('opt-by-address').checked,
    AllowRegister: $('opt-register').checked,
    BallotWork: $('opt-ballot-work').value.trim() || 'auto',
    SiteName: $('opt-site-name').value.trim(),
    PublicUrl: $('opt-public-url').value.trim(),
  }));
  say('参数已保存。', true);
}

async function loadLog() {
  const data = await api('GET', '/api/log');
  $('log-heading').textContent = '今天的日志（' + data.file + '）';
  $('log-text').textContent = data.text || '（空）';
  show('log');
}

async function loadAudit(page) {
  const data = await api('GET', '/api/audit?page=' + page);
  state.auditPage = data.page;
  const body = $('audit-table').tBodies[0];
  body.replaceChildren();
  for (const a of data.entries) body.append(row([a.Time.replace('T', ' '), a.Admin, a.IP, a.Action, a.Detail]));
  pager($('audit-pager'), data.page, data.page * data.pageSize < data.total, loadAudit);
  show('audit');
}

// ---- start ----

async function login(event) {
  event.preventDefault();
  let data;
  try {
    data = await api('POST', '/api/login', { name: $('login-name').value.trim(), password: $('login-password').value });
  } catch (e) {
    // A refused login is a 401 too: said here, since run() leaves 401s to the login view.
    $('login-password').value = '';
    return say(e.message, false);
  }
  $('login-password').value = '';
  loggedIn(data.name, data.csrf);
  say('', true);
  await loadPolls(1);
}

async function logout() {
  await api('POST', '/api/logout');
  showLogin();
}

function wire() {
  const on = (id, type, handler) => $(id).addEventListener(type, (e) => run(() => handler(e), $(id)));
  on('login-form', 'submit', login);
  on('logout', 'click', logout);
  on('poll-search', 'submit', (e) => { e.preventDefault(); return loadPolls(1); });
  on('poll-new', 'click', () => openPoll(0));
  on('home-reset', 'click', () => setHome(0));
  on('poll-form', 'submit', savePoll);
  on('poll-close', 'click', () => loadPolls(state.pollPage));
  on('poll-media', 'change', () => insertMedia('/api/polls/' + state.poll + '/media', $('poll-media'), $('poll-content')));
  on('poll-intro-file', 'change', () => setPicture(introUrl(), $('poll-intro-file'), $('poll-intro'), 'IntroImage', '投票图片已保存。'));
  on('poll-intro-clear', 'click', () => clearPicture(introUrl(), $('poll-intro')));
  on('target-add', 'submit', addTarget);
  on('target-photos', 'change', addPhotoTargets);
  on('share-copy', 'click', copyShare);
  for (const id of ['screen-top', 'screen-hide', 'screen-dark']) on(id, 'input', screenLink);
  on('results-refresh', 'click', loadResults);
  on('results-suspicious', 'click', loadSuspicious);
  on('poll-end-clear', 'click', () => { $('poll-end').value = ''; });
  on('poll-stats', 'change', () => { $('poll-stats-end').disabled = !$('poll-stats').checked; });
  for (const id of ['poll-type', 'poll-repost', 'poll-allow']) on(id, 'change', showRule);
  on('target-pick', 'submit', pickTargets);
  on('target-form', 'submit', saveTarget);
  on('target-close', 'click', () => openPoll(state.poll));
  on('target-media', 'change', () => insertMedia('/api/targets/' + state.target + '/media', $('target-media'), $('target-edit-note')));
  on('target-photo-file', 'change', () => setPicture(photoUrl(), $('target-photo-file'), $('target-photo'), 'Photo', '图片已保存。'));
  on('target-photo-clear', 'click', () => clearPicture(photoUrl(), $('target-photo')));
  on('results-close', 'click', () => loadPolls(state.pollPage));
  on('user-search', 'submit', (e) => { e.preventDefault(); return loadUsers(1); });
  on('options-form', 'submit', saveOptions);
  on('log-refresh', 'click', loadLog);
  on('backup-now', 'click', backupNow);
  on('site-backup-now', 'click', siteBackupNow);
  const open = { polls: () => loadPolls(state.pollPage), users: () => loadUsers(1), options: loadOptions, log: loadLog, audit: () => loadAudit(1) };
  for (const b of document.querySelectorAll('nav button[data-view]')) b.addEventListener('click', () => { say(''); run(open[b.dataset.view]); });
}

async function start() {
  wire();
  try {
    const data = await api('GET', '/api/session');
    $('login-setup').hidden = !data.setup;
    $('login-setup-command').textContent = data.setup || '';
    if (!data.name) return showLogin();
    loggedIn(data.name, data.csrf);
    await loadPolls(1);
  } catch (e) {
    showLogin();
  }
}

start();
