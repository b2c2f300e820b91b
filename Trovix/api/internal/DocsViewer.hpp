#pragma once
// DocsViewer — the script of the documentation page: it reads the `redoc`
// element's openapi-url (the OpenAPI document's address), fetches that path from the page's own server (so the
// page works whichever address the browser used), and lists every operation
// of the OpenAPI document with its parameters, body and answers. Our OpenAPI
// document is written in YAML's JSON form, so JSON.parse reads it. Text from
// the document is only ever set as text, never as markup.

#include <string_view>

namespace trovix::api {

inline constexpr std::string_view docsViewerScript = R"JS(
(function () {
  'use strict';
  var host = document.querySelector('redoc');
  var style = document.createElement('style');
  style.textContent =
    'redoc { display: block; max-width: 60em; margin: 0 auto; padding: 1em 2em; font: 15px/1.45 sans-serif; color: #222; }' +
    'redoc h1 { margin-bottom: 0.2em; } redoc .version { color: #666; }' +
    'redoc section { border-top: 1px solid #ddd; padding: 0.6em 0; }' +
    'redoc .method { display: inline-block; min-width: 4.5em; font-weight: bold; }' +
    'redoc code { font-family: monospace; } redoc .note { color: #555; }' +
    'redoc .type { color: #7a4d00; } redoc .public { color: #0a6b2d; font-size: 0.85em; margin-left: 0.6em; }' +
    'redoc h4 { margin: 0.6em 0 0.2em; } redoc ul { margin: 0.2em 0; } redoc .error { color: #a00; }';
  document.head.appendChild(style);

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function resolve(doc, schema) {
    for (var hops = 0; schema && schema.$ref && hops < 16; hops++) {
      schema = schema.$ref.replace(/^#\//, '').split('/').reduce(function (node, key) {
        return node ? node[key] : undefined;
      }, doc);
    }
    return schema || {};
  }
  function typeText(doc, schema) {
    schema = resolve(doc, schema);
    if (schema.type === 'array') return 'array of ' + typeText(doc, schema.items);
    return schema.type || (schema.properties ? 'object' : 'any');
  }
  function schemaList(doc, schema, depth) {
    schema = resolve(doc, schema);
    if (schema.type === 'array') return schemaList(doc, schema.items, depth);
    var list = el('ul');
    var properties = schema.properties || {};
    var required = schema.required || [];
    Object.keys(properties).forEach(function (name) {
      var property = resolve(doc, properties[name]);
      var item = el('li');
      item.appendChild(el('code', name));
      item.appendChild(el('span', ' ' + typeText(doc, property) + (required.indexOf(name) >= 0 ? '' : ', optional'), 'type'));
      if (property.description) item.appendChild(el('div', property.description, 'note'));
      var inner = property.type === 'array' ? resolve(doc, property.items) : property;
      if (depth < 6 && inner.properties) item.appendChild(schemaList(doc, inner, depth + 1));
      list.appendChild(item);
    });
    return list;
  }
  function bodySchema(content) {
    var types = Object.keys(content || {});
    return types.length ? { type: types[0], schema: content[types[0]].schema } : null;
  }
  function operation(doc, path, method, op) {
    var section = el('section');
    var title = el('h3');
    title.appendChild(el('span', method.toUpperCase(), 'method'));
    title.appendChild(el('code', path));
    if (op.security && op.security.length === 0) title.appendChild(el('span', 'no token needed', 'public'));
    section.appendChild(title);
    if (op.summary) section.appendChild(el('p', op.summary));
    if (op.description) section.appendChild(el('p', op.description, 'note'));
    if (op.parameters && op.parameters.length) {
      section.appendChild(el('h4', 'Parameters'));
      var list = el('ul');
      op.parameters.forEach(function (p) {
        p = resolve(doc, p);
        var item = el('li');
        item.appendChild(el('code', p.name));
        item.appendChild(el('span', ' ' + p.in + ', ' + typeText(doc, p.schema) + (p.required ? '' : ', optional'), 'type'));
        if (p.description) item.appendChild(el('div', p.description, 'note'));
        list.appendChild(item);
      });
      section.appendChild(list);
    }
    var request = op.requestBody && bodySchema(op.requestBody.content);
    if (request) {
      section.appendChild(el('h4', 'Request body (' + request.type + ')'));
      section.appendChild(schemaList(doc, request.schema, 0));
    }
    Object.keys(op.responses || {}).forEach(function (status) {
      var answer = op.responses[status];
      section.appendChild(el('h4', status + ' ' + (answer.description || '')));
      var body = bodySchema(answer.content);
      if (body && body.schema) section.appendChild(schemaList(doc, body.schema, 0));
    });
    return section;
  }
  function render(doc) {
    var info = doc.info || {};
    host.appendChild(el('h1', info.title || 'API'));
    host.appendChild(el('div', 'Version ' + (info.version || ''), 'version'));
    if (info.description) host.appendChild(el('p', info.description));
    Object.keys(doc.paths || {}).forEach(function (path) {
      var item = doc.paths[path];
      ['get', 'post', 'put', 'patch', 'delete'].forEach(function (method) {
        if (item[method]) host.appendChild(operation(doc, path, method, item[method]));
      });
    });
  }
  var source = new URL(host.getAttribute('openapi-url'), window.location.href);
  fetch(source.pathname).then(function (answer) {
    if (!answer.ok) throw new Error('HTTP ' + answer.status);
    return answer.text();
  }).then(function (text) {
    render(JSON.parse(text));
  }).catch(function (error) {
    host.appendChild(el('p', 'The API description could not be loaded: ' + error.message, 'error'));
  });
})();
)JS";

} // namespace trovix::api
