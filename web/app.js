'use strict';

// Demo page for the signing agent: lists the card's certificates, has a text's SHA-256 digest
// signed and verifies the signature here with WebCrypto against the returned certificate.
// Every text that comes from the agent is written with textContent.

const DEFAULT_AGENT_URL = 'wss://localhost:3857';
const GREETING = 'Bağlandı';
const LOG_LIMIT = 200;
const LOG_FRAME_LIMIT = 400;

const $ = (id) => document.getElementById(id);

const ui = {
  connection: $('connection'),
  reconnect: $('reconnect'),
  agentUrl: $('agent-url'),
  refresh: $('refresh'),
  certificatesStatus: $('certificates-status'),
  certificates: $('certificates'),
  text: $('text'),
  pin: $('pin'),
  signDirect: $('sign-direct'),
  signWindow: $('sign-window'),
  outcome: $('outcome'),
  hash: $('hash'),
  signature: $('signature'),
  agentErrors: $('agent-errors'),
  agentMessages: $('agent-messages'),
  log: $('log'),
  localNetworkPermission: $('local-network-permission'),
  diagnosis: $('diagnosis'),
  diagnosisTitle: $('diagnosis-title'),
  diagnosisSteps: $('diagnosis-steps'),
};

const state = {
  socket: null,
  greeted: false,
  // The request in progress: null, {kind: 'list'}, {kind: 'sign'}, or {kind: 'preparing'}
  // while a signing request's digest is being computed.
  pending: null,
  listWhenIdle: false,
  certificates: [],
  selectedIndex: -1,
  // The bytes of the text whose digest was last sent for signing.
  signedText: null,
};

// ---------------------------------------------------------------------------------------------
// Connection

// For development the agent's address can be given as ?agent=wss://host:port.
function agentUrl() {
  const asked = new URLSearchParams(location.search).get('agent');
  if (asked === null) {
    return DEFAULT_AGENT_URL;
  }
  try {
    const url = new URL(asked);
    if (url.protocol === 'wss:' || url.protocol === 'ws:') {
      return url.href;
    }
  } catch (error) {
    // falls through to the default
  }
  logNote(`Geçersiz "agent" adresi yok sayıldı: ${asked}`);
  return DEFAULT_AGENT_URL;
}

function setConnection(name, text) {
  ui.connection.dataset.state = name;
  ui.connection.textContent = text;
  ui.reconnect.disabled = name !== 'closed';
  updateButtons();
}

function connect() {
  const url = agentUrl();
  ui.agentUrl.textContent = url;
  state.greeted = false;
  state.pending = null;
  state.listWhenIdle = false;
  setConnection('connecting', 'Bağlanıyor…');
  showDiagnosis('none');

  let socket;
  try {
    socket = new WebSocket(url);
  } catch (error) {
    state.socket = null;
    setConnection('closed', `Bağlantı kurulamadı: ${error.message}`);
    return;
  }
  state.socket = socket;

  socket.addEventListener('open', () => {
    if (state.socket === socket) {
      setConnection('open', 'Bağlı');
      checkLocalNetworkPermission();
    }
  });
  socket.addEventListener('message', (event) => {
    if (state.socket === socket) {
      receive(event.data);
    }
  });
  socket.addEventListener('close', (event) => {
    if (state.socket === socket) {
      closed(event);
    }
  });
}

function closed(event) {
  const wasOpen = ui.connection.dataset.state === 'open';
  state.socket = null;
  const pending = state.pending;
  state.pending = null;
  state.listWhenIdle = false;
  const text = wasOpen ? `Bağlantı kapandı (kod ${event.code}).` : 'Bağlantı kurulamadı.';
  setConnection('closed', text);
  logNote(`Bağlantı kapandı (kod ${event.code}${event.reason ? `, ${event.reason}` : ''})`);
  if (!wasOpen) {
    explainFailure();
  }
  if (pending && pending.kind === 'sign' && !pending.answered) {
    setOutcome('failed', 'Bağlantı koptu; imza isteğinin yanıtı alınamadı.');
  } else if (pending && pending.kind === 'list') {
    ui.certificatesStatus.textContent = 'Bağlantı koptu; sertifika listesi alınamadı.';
  }
}

function isOpen() {
  return state.socket !== null && state.socket.readyState === WebSocket.OPEN;
}

function updateButtons() {
  const canSend = isOpen() && state.pending === null;
  ui.refresh.disabled = !canSend;
  ui.signDirect.disabled = !canSend;
  ui.signWindow.disabled = !canSend;
}

// The agent answers one request at a time, in order; the page keeps at most one outstanding.
function send(request, kind) {
  if (!isOpen() || state.pending !== null) {
    return false;
  }
  state.pending = { kind };
  state.socket.send(JSON.stringify(request));
  logFrame('→', JSON.stringify(withoutPin(request)));
  updateButtons();
  return true;
}

function finishPending() {
  state.pending = null;
  updateButtons();
  if (state.listWhenIdle) {
    state.listWhenIdle = false;
    requestCertificates();
  }
}

function receive(data) {
  logFrame('←', String(data));
  let reply;
  try {
    reply = JSON.parse(data);
  } catch (error) {
    logNote('Okunamayan çerçeve yok sayıldı.');
    return;
  }
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
    logNote('Beklenmeyen çerçeve yok sayıldı.');
    return;
  }

  if ('info' in reply) {
    receiveInfo(String(reply.info));
    return;
  }
  const pending = state.pending;
  if (pending === null || pending.kind === 'preparing') {
    logNote('Beklenmeyen yanıt yok sayıldı (bekleyen istek yok).');
    return;
  }
  if (pending.kind === 'list') {
    receiveCertificates(reply);
    finishPending();
  } else {
    // The next request may go once this signature has been checked.
    pending.answered = true;
    receiveSignature(reply).finally(() => {
      if (state.pending === pending) {
        finishPending();
      }
    });
  }
}

function receiveInfo(info) {
  if (!state.greeted) {
    state.greeted = true;
    ui.connection.textContent = info === GREETING ? 'Bağlı' : `Bağlı (${info})`;
    if (state.pending === null) {
      requestCertificates();
    } else {
      state.listWhenIdle = true;
    }
    return;
  }
  if (state.pending && state.pending.kind === 'sign') {
    setOutcome('waiting-window',
      `İmza aracının penceresinde kart seçimi ve PIN girişi bekleniyor. Araç: “${info}”`);
    return;
  }
  logNote(`Araç bilgisi: ${info}`);
}

// ---------------------------------------------------------------------------------------------
// Why a connection could not be made

// Since Chromium 147 a page from the internet may reach the agent on this computer only with the
// user's permission ("loopback-network"; earlier versions named it "local-network-access") or
// its administrator's policy. Either way a refusal looks to the page like an agent that is not
// there: close code 1006 and nothing else. The permission's state tells the two apart. Browsers
// that know neither name reject the query.
const LOCAL_NETWORK_PERMISSIONS = ['loopback-network', 'local-network-access'];

const PERMISSION_TEXTS = {
  checking: 'denetleniyor…',
  granted: 'verildi',
  prompt: 'henüz verilmedi; tarayıcı soracak',
  denied: 'engellendi',
  unsupported: 'bu tarayıcıda böyle bir izin yok',
};

const ASK_ADMINISTRATOR = 'İzni veremiyorsanız sistem yöneticinizden bu sayfanın adresini Halden İmza '
  + 'Aracı’nın onaylı sayfalarına eklemesini isteyin. Sayfanın adresi: ';

const DIAGNOSES = {
  'agent-unreachable': {
    title: 'İmza aracına ulaşılamadı: araç çalışmıyor, güvenlik sertifikası bu tarayıcıda tanınmıyor '
      + 'ya da araç bu sayfaya izin vermedi.',
    steps: () => [
      'Halden İmza Aracı’nı başlatın (uygulama menüsünde “Halden İmza Aracı”); çalışırken simgesi '
        + 'bildirim alanında görünür. Sonra “Yeniden bağlan” düğmesine basın.',
      'İmza aracının penceresi bu sayfanın aracı kullanmasına izin verip vermeyeceğinizi sorarsa '
        + '“İzin Ver”i seçin.',
      'Araç çalıştığı hâlde bağlanılamıyorsa tarayıcıyı tamamen kapatıp yeniden açın: aracın '
        + 'sertifikası bu tarayıcıda henüz tanınmıyor olabilir.',
      'Sorun sürerse sistem yöneticinize başvurun.',
    ],
  },
  'local-network-blocked': {
    title: 'Tarayıcı, bu sayfanın bilgisayarınızdaki imza aracına bağlanmasını engelledi: yerel ağ '
      + 'erişimi izni verilmedi.',
    steps: () => [
      'Adres çubuğundaki site bilgileri simgesine tıklayın, bu sitenin yerel ağa (bu cihazdaki '
        + 'uygulamalara) erişimine izin verin; sonra “Yeniden bağlan” düğmesine basın.',
      ASK_ADMINISTRATOR + location.origin,
    ],
  },
  'local-network-unanswered': {
    title: 'Tarayıcı, bu sayfanın bilgisayarınızdaki imza aracına bağlanması için izninizi bekliyor.',
    steps: () => [
      '“Yeniden bağlan” düğmesine basın; tarayıcı yerel ağdaki cihazlara erişim izni sorduğunda '
        + '“İzin ver”i seçin.',
      'Tarayıcı bir şey sormuyorsa Halden İmza Aracı’nın çalıştığından emin olun.',
      ASK_ADMINISTRATOR + location.origin,
    ],
  },
  'insecure-page': {
    title: 'Bu sayfa güvenli bağlantıyla (https://) açılmadığı için tarayıcı, bilgisayarınızdaki imza '
      + 'aracına bağlanmasına izin vermiyor.',
    steps: () => [
      'Sayfayı https:// ile başlayan adresiyle açın.',
      'Sayfanın https:// adresi yoksa durumu sayfanın yöneticisine bildirin.',
    ],
  },
};

let watchingLocalNetwork = false;

// The state of the permission: 'granted', 'prompt', 'denied', or 'unsupported'.
async function localNetworkPermission() {
  if (!navigator.permissions || typeof navigator.permissions.query !== 'function') {
    return 'unsupported';
  }
  for (const name of LOCAL_NETWORK_PERMISSIONS) {
    try {
      const status = await navigator.permissions.query({ name });
      watchLocalNetwork(status);
      return status.state;
    } catch (error) {
      // unknown to this browser: the older name, or none
    }
  }
  return 'unsupported';
}

// A permission granted later (the user's site settings, a policy) connects at once.
function watchLocalNetwork(status) {
  if (watchingLocalNetwork) {
    return;
  }
  watchingLocalNetwork = true;
  status.addEventListener('change', () => {
    showPermission(status.state);
    if (status.state === 'granted' && state.socket === null) {
      connect();
    }
  });
}

function showPermission(permission) {
  ui.localNetworkPermission.dataset.state = permission;
  ui.localNetworkPermission.textContent = PERMISSION_TEXTS[permission] || permission;
}

async function checkLocalNetworkPermission() {
  showPermission(await localNetworkPermission());
}

// A page served from this computer never needs the permission.
function pageIsOnThisComputer() {
  const host = location.hostname;
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127\./.test(host);
}

function diagnosisFor(permission) {
  if (pageIsOnThisComputer()) {
    return 'agent-unreachable';
  }
  if (!window.isSecureContext) {
    return 'insecure-page';
  }
  if (permission === 'denied') {
    return 'local-network-blocked';
  }
  if (permission === 'prompt') {
    return 'local-network-unanswered';
  }
  return 'agent-unreachable';
}

function showDiagnosis(name) {
  ui.diagnosis.dataset.state = name;
  ui.diagnosis.hidden = name === 'none';
  const diagnosis = DIAGNOSES[name];
  ui.diagnosisTitle.textContent = diagnosis ? diagnosis.title : '';
  ui.diagnosisSteps.replaceChildren(...(diagnosis ? diagnosis.steps() : []).map((step) => {
    const item = document.createElement('li');
    item.textContent = step;
    return item;
  }));
}

// After a failed attempt: the browser may have asked the user meanwhile, so the permission is read
// again.
async function explainFailure() {
  const permission = await localNetworkPermission();
  showPermission(permission);
  if (state.socket === null && ui.connection.dataset.state === 'closed') {
    showDiagnosis(diagnosisFor(permission));
  }
}

// ---------------------------------------------------------------------------------------------
// Certificates

function requestCertificates() {
  if (send({ get_certificates: true }, 'list')) {
    ui.certificates.dataset.state = 'loading';
    ui.certificatesStatus.textContent = 'Sertifikalar okunuyor…';
  }
}

function receiveCertificates(reply) {
  const records = Array.isArray(reply.result) ? reply.result : [];
  if (!Array.isArray(reply.result)) {
    logNote('Sertifika listesi yanıtında "result" dizisi yok.');
  }
  const previous = state.certificates[state.selectedIndex];
  state.certificates = records.filter((record) => record !== null && typeof record === 'object');
  state.selectedIndex = -1;
  if (state.certificates.length > 0) {
    const kept = previous
      ? state.certificates.findIndex((c) => c.slot_id === previous.slot_id && c.base64 === previous.base64)
      : -1;
    state.selectedIndex = kept >= 0 ? kept : 0;
  }
  renderCertificates();
  ui.certificates.dataset.state = 'ready';
  ui.certificatesStatus.textContent = state.certificates.length === 0
    ? 'Takılı kartlarda imza sertifikası bulunamadı.'
    : `${state.certificates.length} sertifika bulundu.`;
}

function renderCertificates() {
  const items = state.certificates.map((record, index) => {
    const item = document.createElement('label');
    item.className = 'certificate';
    item.dataset.slotId = text(record.slot_id);
    item.dataset.index = String(index);

    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'certificate';
    radio.value = String(index);
    radio.checked = index === state.selectedIndex;
    radio.addEventListener('change', () => {
      if (radio.checked) {
        state.selectedIndex = index;
      }
    });

    const body = document.createElement('span');
    body.className = 'certificate-body';
    const expiry = expiryText(text(record.not_after));
    body.append(
      field('owner', commonName(text(record.subject)) || '—'),
      field('issuer', `Yayıncı: ${commonName(text(record.issuer))}`),
      field(expiry.expired ? 'expiry expired' : 'expiry', `Son geçerlilik: ${expiry.text}`),
      field('meta', `Anahtar: ${text(record.key_type)} · Slot: ${text(record.slot_id)}`),
    );
    item.append(radio, body);
    return item;
  });
  ui.certificates.replaceChildren(...items);
}

function field(className, content) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = content;
  return span;
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

// The agent writes names as "C=TR, O=…, CN=…"; the CN's value runs to the next attribute.
function commonName(name) {
  const pattern = /(?:^|, | \+ )CN=(.*?)(?=, [A-Za-z0-9.]+=| \+ [A-Za-z0-9.]+=|$)/g;
  let found = null;
  for (const match of name.matchAll(pattern)) {
    found = match[1];
  }
  return found !== null && found !== '' ? found : name;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const TURKISH_MONTHS = ['Ocak', 'Şubat', 'Mart', 'Nisan', 'Mayıs', 'Haziran', 'Temmuz', 'Ağustos',
  'Eylül', 'Ekim', 'Kasım', 'Aralık'];

// The agent's form is "Mar  7 09:05:00 2026 +00:00" (UTC); anything else is shown as it came.
function expiryText(value) {
  const match = /^([A-Z][a-z]{2}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}) (\d+) ([+-])(\d{2}):(\d{2})$/.exec(value);
  const month = match ? MONTHS.indexOf(match[1]) : -1;
  if (month < 0) {
    return { text: value || '—', expired: false };
  }
  const [, , day, hour, minute, second, year, sign, offsetHours, offsetMinutes] = match;
  const offset = (sign === '-' ? -1 : 1) * (Number(offsetHours) * 60 + Number(offsetMinutes));
  const when = Date.UTC(Number(year), month, Number(day), Number(hour), Number(minute), Number(second))
    - offset * 60000;
  const expired = when < Date.now();
  const zone = offset === 0 ? 'UTC' : `UTC${sign}${offsetHours}:${offsetMinutes}`;
  const shown = `${Number(day)} ${TURKISH_MONTHS[month]} ${year} ${hour}:${minute}:${second} ${zone}`;
  return { text: expired ? `${shown} (süresi dolmuş)` : shown, expired };
}

// ---------------------------------------------------------------------------------------------
// Signing

async function sign(direct) {
  const certificate = state.certificates[state.selectedIndex];
  const pin = ui.pin.value;
  clearOutcome();
  if (direct && !certificate) {
    setOutcome('idle', 'Doğrudan imza için önce bir sertifika seçin.');
    return;
  }
  if (direct && pin === '') {
    setOutcome('idle', 'Doğrudan imza için kartın PIN’ini girin.');
    ui.pin.focus();
    return;
  }
  if (!isOpen() || state.pending !== null) {
    return;
  }
  if (!crypto.subtle) {
    setOutcome('failed', 'Bu tarayıcı bağlamında WebCrypto yok; özet hesaplanamadı.');
    return;
  }

  // Hold the slot while the digest is computed so no second request can start.
  state.pending = { kind: 'preparing' };
  updateButtons();
  setOutcome('waiting', 'Metnin SHA-256 özeti hesaplanıyor…');
  const message = new TextEncoder().encode(ui.text.value);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', message));
  state.pending = null;
  if (!isOpen()) {
    updateButtons();
    setOutcome('failed', 'Bağlantı kapalı; istek gönderilemedi.');
    return;
  }

  const hash = hex(digest);
  const request = direct ? { hash, slot_id: text(certificate.slot_id), pin } : { hash };
  ui.hash.textContent = hash;
  state.signedText = message;
  if (send(request, 'sign')) {
    setOutcome('waiting', direct
      ? 'İstek gönderildi; kartın imzası bekleniyor…'
      : 'İstek gönderildi; imza aracının penceresi bekleniyor…');
  }
}

async function receiveSignature(reply) {
  showTexts(ui.agentErrors, [
    ...(typeof reply.error === 'string' ? [reply.error] : []),
    ...(Array.isArray(reply.errors) ? reply.errors : []),
  ]);
  showTexts(ui.agentMessages, Array.isArray(reply.messages) ? reply.messages : []);

  if (typeof reply.error === 'string') {
    setOutcome('failed', `İmza alınamadı. Araç: “${reply.error}”`);
    return;
  }
  const result = reply.result;
  if (!result || typeof result !== 'object' || typeof result.signature !== 'string') {
    setOutcome('failed', 'İmza alınamadı: yanıtta imza yok.');
    return;
  }
  ui.signature.textContent = result.signature;
  // The page never names a certificate, so the agent returns the one it signed with.
  if (typeof result.certificate !== 'string') {
    setOutcome('failed', 'İmza doğrulanamadı: yanıtta sertifika yok.');
    return;
  }
  setOutcome('waiting', 'İmza alındı; doğrulanıyor…');
  try {
    const verdict = await verifySignature(result.certificate, result.signature, state.signedText);
    if (verdict.valid) {
      setOutcome('verified', `İmza doğrulandı: sertifikanın ${verdict.algorithm} açık anahtarıyla geçerli.`);
    } else {
      setOutcome('not-verified', `İmza DOĞRULANAMADI: sertifikanın ${verdict.algorithm} açık anahtarıyla eşleşmiyor.`);
    }
  } catch (error) {
    setOutcome('failed', `İmza doğrulaması yapılamadı: ${error.message}`);
  }
}

function clearOutcome() {
  ui.hash.textContent = '';
  ui.signature.textContent = '';
  ui.agentErrors.replaceChildren();
  ui.agentMessages.replaceChildren();
}

function setOutcome(name, content) {
  ui.outcome.dataset.state = name;
  ui.outcome.textContent = content;
}

function showTexts(list, texts) {
  list.replaceChildren(...texts.map((item) => {
    const li = document.createElement('li');
    li.textContent = typeof item === 'string' ? item : JSON.stringify(item);
    return li;
  }));
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// ---------------------------------------------------------------------------------------------
// Verification

const OID_RSA = '2a864886f70d010101';
const OID_EC = '2a8648ce3d0201';
const CURVES = {
  '2a8648ce3d030107': { name: 'P-256', size: 32 },
  '2b81040022': { name: 'P-384', size: 48 },
  '2b81040023': { name: 'P-521', size: 66 },
};

// The agent signs the SHA-256 digest of the text: RSA with a DigestInfo, EC as raw r‖s.
async function verifySignature(certificateBase64, signatureBase64, message) {
  const certificate = fromBase64(certificateBase64, 'sertifika');
  let signature = fromBase64(signatureBase64, 'imza');
  const spki = subjectPublicKeyInfo(certificate);

  if (spki.algorithm === OID_RSA) {
    const algorithm = { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };
    const key = await crypto.subtle.importKey('spki', spki.bytes, algorithm, false, ['verify']);
    const valid = await crypto.subtle.verify(algorithm, key, signature, message);
    return { valid, algorithm: 'RSA' };
  }
  if (spki.algorithm === OID_EC) {
    const curve = CURVES[spki.parameter];
    if (!curve) {
      throw new Error('sertifikanın eğrisi desteklenmiyor');
    }
    const key = await crypto.subtle.importKey('spki', spki.bytes,
      { name: 'ECDSA', namedCurve: curve.name }, false, ['verify']);
    if (signature.length !== 2 * curve.size) {
      signature = ecdsaRawFromDer(signature, curve.size);
    }
    const valid = await crypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, signature, message);
    return { valid, algorithm: `EC ${curve.name}` };
  }
  throw new Error('sertifikanın anahtar türü desteklenmiyor');
}

function fromBase64(value, what) {
  try {
    return Uint8Array.from(atob(value), (c) => c.charCodeAt(0));
  } catch (error) {
    throw new Error(`${what} Base64 olarak çözülemedi`);
  }
}

// Minimal DER reader: one element's tag and where its content lies.
function derElement(bytes, offset, end = bytes.length) {
  if (offset + 2 > end) {
    throw new Error('DER verisi eksik');
  }
  const tag = bytes[offset];
  if ((tag & 0x1f) === 0x1f) {
    throw new Error('DER: desteklenmeyen etiket');
  }
  let length = bytes[offset + 1];
  let start = offset + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    if (count === 0 || count > 4 || start + count > end) {
      throw new Error('DER: geçersiz uzunluk');
    }
    length = 0;
    for (let i = 0; i < count; i += 1) {
      length = length * 256 + bytes[start + i];
    }
    start += count;
  }
  if (start + length > end) {
    throw new Error('DER verisi eksik');
  }
  return { tag, offset, start, end: start + length };
}

function derChildren(bytes, parent) {
  const children = [];
  for (let offset = parent.start; offset < parent.end;) {
    const child = derElement(bytes, offset, parent.end);
    children.push(child);
    offset = child.end;
  }
  return children;
}

function derExpect(element, tag, what) {
  if (!element || element.tag !== tag) {
    throw new Error(`sertifika okunamadı (${what})`);
  }
  return element;
}

// Certificate → tbsCertificate → [0] version (optional), serialNumber, signature, issuer,
// validity, subject, subjectPublicKeyInfo.
function subjectPublicKeyInfo(der) {
  const certificate = derExpect(derElement(der, 0), 0x30, 'Certificate');
  const tbs = derExpect(derChildren(der, certificate)[0], 0x30, 'tbsCertificate');
  const fields = derChildren(der, tbs);
  const first = fields.length > 0 && fields[0].tag === 0xa0 ? 1 : 0;
  const spki = derExpect(fields[first + 5], 0x30, 'subjectPublicKeyInfo');
  const algorithm = derExpect(derChildren(der, spki)[0], 0x30, 'AlgorithmIdentifier');
  const [oid, parameter] = derChildren(der, algorithm);
  derExpect(oid, 0x06, 'algoritma');
  return {
    bytes: der.slice(spki.offset, spki.end),
    algorithm: hex(der.subarray(oid.start, oid.end)),
    parameter: parameter && parameter.tag === 0x06 ? hex(der.subarray(parameter.start, parameter.end)) : '',
  };
}

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER } → r‖s, each padded to the curve size.
function ecdsaRawFromDer(der, size) {
  const fail = () => new Error('ECDSA imzası ne r‖s ne de DER biçiminde');
  let sequence;
  let parts;
  try {
    sequence = derElement(der, 0);
    parts = derChildren(der, sequence);
  } catch (error) {
    throw fail();
  }
  if (sequence.tag !== 0x30 || sequence.end !== der.length || parts.length !== 2
      || parts.some((part) => part.tag !== 0x02)) {
    throw fail();
  }
  const raw = new Uint8Array(2 * size);
  parts.forEach((part, i) => {
    let value = der.subarray(part.start, part.end);
    while (value.length > 1 && value[0] === 0) {
      value = value.subarray(1);
    }
    if (value.length > size) {
      throw fail();
    }
    raw.set(value, (i + 1) * size - value.length);
  });
  return raw;
}

// ---------------------------------------------------------------------------------------------
// Log

function withoutPin(request) {
  return 'pin' in request ? { ...request, pin: '••••' } : request;
}

function logFrame(direction, frame) {
  const shown = frame.length > LOG_FRAME_LIMIT
    ? `${frame.slice(0, LOG_FRAME_LIMIT)}… (${frame.length} karakter)`
    : frame;
  logLine(`${direction} ${shown}`, direction === '→' ? 'sent' : 'received');
}

function logNote(note) {
  logLine(`• ${note}`, 'note');
}

function logLine(content, className) {
  const entry = document.createElement('li');
  entry.className = className;
  entry.textContent = `${new Date().toLocaleTimeString('tr-TR')} ${content}`;
  ui.log.append(entry);
  while (ui.log.childElementCount > LOG_LIMIT) {
    ui.log.firstElementChild.remove();
  }
  ui.log.scrollTop = ui.log.scrollHeight;
}

// ---------------------------------------------------------------------------------------------

ui.reconnect.addEventListener('click', connect);
ui.refresh.addEventListener('click', requestCertificates);
ui.signDirect.addEventListener('click', () => sign(true));
ui.signWindow.addEventListener('click', () => sign(false));
checkLocalNetworkPermission();
connect();
