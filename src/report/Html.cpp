// The HTML page: everything inline. Server-side HTML for the samples table and the
// per-sample sections; the heatmap and the depth plots are drawn by the page's script
// from compact data (one or two characters per cell or bin), so the page stays small
// at 100 samples x 1,000 genes and plots are only built when their sample is opened.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "report/Writers.h"

using nlohmann::json;

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
// A heatmap cell for a gene without rows in the sample.
constexpr int kNoRows = 4095;
// Bytes the plot data may take in all; beyond that the plots get fewer bins.
constexpr size_t kPlotBudget = 6'000'000;
constexpr size_t kMinBins = 32;
// Samples open (plots drawn) when the page loads, if there are at most this many plots.
constexpr size_t kOpenPlots = 400;
// Close relatives drawn on demand under a called gene's plot, at most.
constexpr size_t kRelativesShown = 12;

std::string escaped(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            case '"':
                r += "&quot;";
                break;
            default:
                r += c;
        }
    }
    return r;
}

// One character per bin: height 0-31 in the low five bits, 32 when the bin holds an
// uncovered position.
std::string encodeProfile(const Profile& p, double& top) {
    float peak = 0;
    for (const float m : p.mean) peak = std::max(peak, m);
    top = std::max(1.0, std::ceil(static_cast<double>(peak)));
    std::string code(p.mean.size(), '0');
    for (size_t i = 0; i < p.mean.size(); ++i) {
        int level = 0;
        if (p.mean[i] > 0)
            level = std::clamp(static_cast<int>(std::lround(p.mean[i] / top * 31)), 1, 31);
        code[i] = kDigits[level | (p.gap[i] ? 32 : 0)];
    }
    return code;
}

double rounded(double x, double scale) { return std::round(x * scale) / scale; }

const char* kStyle = R"CSS(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;margin:1.5em;color:#222}
h1{font-size:1.6em;margin:0 0 .2em}h2{font-size:1.25em;margin:1.6em 0 .4em;border-bottom:1px solid #ddd}
.meta{color:#555}
table{border-collapse:collapse}th,td{border:1px solid #ddd;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#f3f3f3;cursor:pointer;user-select:none;white-space:nowrap}
th[data-dir=asc]::after{content:" \25B2"}th[data-dir=desc]::after{content:" \25BC"}
td.num{text-align:right}td.genes{max-width:60em;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:12px}
td.genes>div{max-height:6.2em;overflow:auto}
#heat-wrap{position:relative;overflow:auto;max-height:80vh;border:1px solid #ddd;display:inline-block;max-width:100%}
#heat-tip{position:absolute;pointer-events:none;background:#fff;border:1px solid #999;padding:2px 6px;font-size:12px;display:none;white-space:nowrap}
.legend{display:flex;align-items:center;gap:.5em;margin:.4em 0;font-size:12px;color:#444}
.legend canvas{border:1px solid #ccc}
details.sample{margin:.4em 0;border:1px solid #ddd;padding:.3em .6em}
details.sample>summary{cursor:pointer;font-weight:600}
details.rel{font-size:12px;margin-top:2px}details.rel>summary{cursor:pointer;color:#555}
td.exact{background:#d8ecd3}td.variant{background:#fbe8c8}td.ambiguous{background:#e3dcf2}
.plots{display:flex;flex-wrap:wrap;gap:10px;margin-top:.5em}
figure.plot{margin:0;border:1px solid #eee;padding:4px}
figure.plot figcaption{font-size:12px;max-width:340px;overflow-wrap:anywhere}
svg .depth{fill:#4a7dbd;stroke:#2c5a94;stroke-width:.6}svg .gap{fill:#d62728}svg .axis{fill:none;stroke:#888;stroke-width:1}
svg text{font-size:10px;fill:#555}
.swatch{display:inline-block;width:12px;height:8px;vertical-align:middle}
)CSS";

const char* kScript = R"JS(
(function(){
"use strict";
var body=document.body;
window.addEventListener('error',function(e){body.setAttribute('data-orvalis','error: '+e.message);});
var D=JSON.parse(document.getElementById('orvalis-data').textContent);
var A='0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_',V=new Int32Array(128);
for(var i=0;i<64;i++)V[A.charCodeAt(i)]=i;
function esc(s){return String(s).replace(/[&<>"]/g,function(c){return{'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c];});}

// Sortable tables: click a header, click again to reverse.
Array.prototype.forEach.call(document.querySelectorAll('table.sortable th'),function(th){
  th.addEventListener('click',function(){
    var row=th.parentNode,col=Array.prototype.indexOf.call(row.children,th),num=th.getAttribute('data-type')==='num';
    var dir=th.getAttribute('data-dir')==='asc'?-1:1;
    Array.prototype.forEach.call(row.children,function(h){h.removeAttribute('data-dir');});
    th.setAttribute('data-dir',dir>0?'asc':'desc');
    var tb=th.closest('table').tBodies[0],rows=Array.prototype.slice.call(tb.rows);
    rows.sort(function(x,y){
      var a=x.cells[col].textContent,b=y.cells[col].textContent;
      return dir*(num?parseFloat(a)-parseFloat(b):(a<b?-1:a>b?1:0));
    });
    rows.forEach(function(r){tb.appendChild(r);});
  });
});

function colour(b){ // white to dark blue
  var t=Math.max(0,Math.min(1,b));
  return 'rgb('+Math.round(247-239*t)+','+Math.round(251-203*t)+','+Math.round(255-148*t)+')';
}

function legend(){
  var c=document.getElementById('heat-legend');if(!c)return;
  var x=c.getContext('2d');
  for(var i=0;i<c.width;i++){x.fillStyle=colour(i/(c.width-1));x.fillRect(i,0,1,c.height);}
  var m=Math.round(D.minBreadth*(c.width-1));x.fillStyle='#d62728';x.fillRect(m,0,2,c.height);
}

function heat(){
  var G=D.genes,S=D.samples,h=D.heat,c=document.getElementById('heat');
  if(!c||!G.length)return;
  // Canvases stop drawing beyond about 32,000 pixels a side: cells shrink to fit, and
  // gene labels are left out once they no longer fit a row.
  var x=c.getContext('2d'),cell=G.length>400?10:14,font='11px sans-serif';
  cell=Math.max(1,Math.min(cell,Math.floor(30000/Math.max(G.length,S.length))));
  x.font=font;
  var lw=0,tw=0;
  G.forEach(function(g){lw=Math.max(lw,x.measureText(g).width);});
  S.forEach(function(s){tw=Math.max(tw,x.measureText(s).width);});
  lw=Math.min(Math.ceil(lw)+8,260);tw=Math.min(Math.ceil(tw)+8,200);
  if(cell<8)lw=4;
  var W=lw+S.length*cell+1,H=tw+G.length*cell+1,r=Math.min(window.devicePixelRatio||1,2,32000/W,32000/H);
  c.width=Math.ceil(W*r);c.height=Math.ceil(H*r);c.style.width=W+'px';c.style.height=H+'px';
  x.scale(r,r);x.font=font;x.fillStyle='#fff';x.fillRect(0,0,W,H);
  x.fillStyle='#333';x.textBaseline='middle';x.textAlign='right';
  if(cell>=8)G.forEach(function(g,i){x.fillText(g,lw-4,tw+i*cell+cell/2);});
  x.textAlign='left';
  if(cell>=8)S.forEach(function(s,j){x.save();x.translate(lw+j*cell+cell/2,tw-4);x.rotate(-Math.PI/2);x.fillText(s,0,0);x.restore();});
  var n=S.length;
  for(var i=0;i<G.length;i++)for(var j=0;j<n;j++){
    var k=2*(i*n+j),v=V[h.charCodeAt(k)]*64+V[h.charCodeAt(k+1)];
    x.fillStyle=v===4095?'#eee':colour(v/4000);
    x.fillRect(lw+j*cell,tw+i*cell,Math.max(1,cell-1),Math.max(1,cell-1));
    var called=D.called?D.called.charCodeAt(i*n+j)===49:v/4000>=D.minBreadth-1e-9;
    if(cell>=6&&v!==4095&&called){x.strokeStyle='#d62728';x.lineWidth=1;x.strokeRect(lw+j*cell+.5,tw+i*cell+.5,cell-2,cell-2);}
  }
  var tip=document.getElementById('heat-tip');
  c.addEventListener('mousemove',function(e){
    var b=c.getBoundingClientRect(),j=Math.floor((e.clientX-b.left-lw)/cell),i=Math.floor((e.clientY-b.top-tw)/cell);
    if(i<0||j<0||i>=G.length||j>=n){tip.style.display='none';return;}
    var k=2*(i*n+j),v=V[h.charCodeAt(k)]*64+V[h.charCodeAt(k+1)];
    tip.textContent=G[i]+' \u00b7 '+S[j]+': '+(v===4095?'no rows':'breadth '+(v/40).toFixed(1)+'%');
    tip.style.left=(e.clientX-b.left+c.offsetLeft+12)+'px';tip.style.top=(e.clientY-b.top+c.offsetTop+12)+'px';
    tip.style.display='block';
  });
  c.addEventListener('mouseleave',function(){tip.style.display='none';});
}

// p: [gene index, length, covered, mean depth, max depth, scale top, bins, call, relatives]
// (relatives: entries of the same form, with their missed windows as the call)
function plot(p){
  var g=D.genes[p[0]],L=p[1],code=p[6],n=code.length,W=300,H=60,bw=W/n,d='M0 '+H,gaps='',run=-1;
  for(var i=0;i<=n;i++){
    var v=i<n?V[code.charCodeAt(i)]:0,gap=i<n&&(v&32);
    if(i<n)d+='V'+(H-(v&31)*H/31).toFixed(1)+'H'+((i+1)*bw).toFixed(1);
    if(gap&&run<0)run=i;
    if(!gap&&run>=0){gaps+='M'+(run*bw).toFixed(1)+' '+(H+2)+'H'+(i*bw).toFixed(1)+'V'+(H+7)+'H'+(run*bw).toFixed(1)+'Z';run=-1;}
  }
  d+='V'+H+'Z';
  var rel=p[8]||[],extra=p[7]?' \u00b7 '+esc(p[7]):'';
  return '<figure class="plot" data-gene="'+esc(g)+'"><figcaption title="'+esc(g)+'"><b>'+esc(g)+'</b> \u00b7 '+L+' nt \u00b7 breadth '+
    (100*p[2]/L).toFixed(1)+'% \u00b7 mean '+p[3]+' \u00b7 max '+p[4]+extra+'</figcaption>'+
    '<svg viewBox="-34 -6 340 82" width="340" height="82" role="img" aria-label="depth along '+esc(g)+'">'+
    '<path class="depth" d="'+d+'"/>'+(gaps?'<path class="gap" d="'+gaps+'"/>':'')+
    '<path class="axis" d="M0 0V'+H+'H'+W+'"/>'+
    '<text x="-4" y="4" text-anchor="end">'+p[5]+'</text><text x="-4" y="'+H+'" text-anchor="end">0</text>'+
    '<text x="0" y="'+(H+16)+'">1</text><text x="'+W+'" y="'+(H+16)+'" text-anchor="end">'+L+'</text></svg>'+
    (rel.length?'<details class="rel"><summary>'+rel.length+' close relative'+(rel.length>1?'s':'')+
      ' not called (their missed windows)</summary><div class="plots"></div></details>':'')+'</figure>';
}
document.addEventListener('toggle',function(e){
  var det=e.target;
  if(!det.classList||!det.classList.contains('rel')||!det.open||det.getAttribute('data-drawn'))return;
  det.setAttribute('data-drawn','1');
  var fig=det.closest('figure'),s=+det.closest('details.sample').getAttribute('data-s'),g=fig.getAttribute('data-gene');
  var list=(D.plots[s]||[]).filter(function(p){return D.genes[p[0]]===g;})[0][8],out=[];
  for(var i=0;i<list.length;i++)out.push(plot(list[i]));
  det.querySelector('.plots').innerHTML=out.join('');
},true);

function draw(det){
  if(det.getAttribute('data-drawn'))return;
  det.setAttribute('data-drawn','1');
  var list=D.plots[+det.getAttribute('data-s')]||[],out=[];
  for(var i=0;i<list.length;i++)out.push(plot(list[i]));
  det.querySelector('.plots').innerHTML=out.length?out.join(''):'<p>No gene '+(D.called?'called':'present')+'.</p>';
}
Array.prototype.forEach.call(document.querySelectorAll('details.sample'),function(det){
  if(det.open)draw(det);
  det.addEventListener('toggle',function(){if(det.open)draw(det);});
});
legend();
heat();
if(!body.getAttribute('data-orvalis'))body.setAttribute('data-orvalis','ok');
})();
)JS";

// The page's figures and texts, worked out from the report before any markup is written.
struct CallsTable {
    struct Row {
        std::string sample;
        size_t calls = 0;
        std::vector<std::string> cells;  // per column: kind and identity, or empty
        std::vector<const char*> kinds;  // per column: the cell's class, or ""
    };
    std::vector<std::string> columns;  // the calls' names (ambiguous ones as a/b), byte order
    std::vector<Row> rows;             // one per sample
};

struct SampleRow {
    std::string sample;
    std::string file;
    int number = 1;
    size_t genesHit = 0;
    size_t genesPresent = 0;
    std::string presentGenes;  // joined by ' '
};

struct Page {
    std::string resultDir;
    bool withDb = false;
    bool withCalls = false;
    int32_t treeLength = 60;
    std::string dbName;
    std::string dbVersion;
    std::vector<std::string> genes;  // with a hit in some sample: the heatmap's rows
    size_t allGenes = 0;             // every gene of every sample, hit or not
    size_t plots = 0;                // present genes over all samples
    size_t bins = 0;                 // of each depth plot
    std::string minBreadth;          // as shown, two decimals
    CallsTable calls;                // with calls
    std::vector<SampleRow> samples;
    std::string scriptData;  // the JSON the script draws from, without any '<'
};

// Per gene of genes and sample, two characters: breadth * 4000, or kNoRows.
std::string heatCells(const ReportData& data, const std::vector<std::string>& genes) {
    std::string heat;
    heat.reserve(genes.size() * data.samples.size() * 2);
    std::vector<size_t> at(data.samples.size(), 0);
    for (const std::string& gene : genes) {
        for (size_t i = 0; i < data.samples.size(); ++i) {
            const auto& g = data.samples[i].genes;
            while (at[i] < g.size() && g[at[i]].gene < gene) ++at[i];
            int v = kNoRows;
            if (at[i] < g.size() && g[at[i]].gene == gene) {
                v = static_cast<int>(std::lround(g[at[i]].breadth * 4000));
            }
            heat += kDigits[v >> 6];
            heat += kDigits[v & 63];
        }
    }
    return heat;
}

// Per gene of genes and sample, '1' where the gene is present (called), else '0'.
std::string calledCells(const ReportData& data, const std::vector<std::string>& genes) {
    std::string called;
    called.reserve(genes.size() * data.samples.size());
    std::vector<size_t> at(data.samples.size(), 0);
    for (const std::string& gene : genes) {
        for (size_t i = 0; i < data.samples.size(); ++i) {
            const auto& g = data.samples[i].genes;
            while (at[i] < g.size() && g[at[i]].gene < gene) ++at[i];
            called += at[i] < g.size() && g[at[i]].gene == gene && g[at[i]].present ? '1' : '0';
        }
    }
    return called;
}

// Per sample, the depth plots of its present genes, each with its close relatives.
json plotEntries(const ReportData& data, const std::vector<std::string>& genes, size_t bins) {
    json plotData = json::array();
    const auto geneIndex = [&](const std::string& gene) {
        return static_cast<size_t>(std::lower_bound(genes.begin(), genes.end(), gene) -
                                   genes.begin());
    };
    const auto entry = [&](const GeneFigures& g, const std::string& note) {
        double top = 1;
        const std::string code = encodeProfile(coarsen(g.profile, bins), top);
        return json::array({geneIndex(g.gene), g.length, g.covered, rounded(g.meanDepth, 100),
                            g.maxDepth, top, code, note});
    };
    for (const SampleRun& b : data.samples) {
        json list = json::array();
        std::map<std::string, json> relatives;  // by the call that explains them
        for (const GeneFigures& g : b.genes) {
            if (g.call != "close" || g.profile.mean.empty()) continue;
            json& r = relatives[g.calledAs];
            if (r.size() < kRelativesShown)
                r.push_back(entry(g, std::to_string(g.windows - g.windowsHit) + " windows missed"));
        }
        for (const GeneFigures& g : b.genes) {
            if (!g.present) continue;  // present genes are covered, so they are rows
            json e = entry(g, g.call);
            const auto r = relatives.find(g.gene);
            if (r != relatives.end()) e.push_back(std::move(r->second));
            list.push_back(std::move(e));
        }
        plotData.push_back(std::move(list));
    }
    return plotData;
}

// The data the script draws from, as the text of the page's JSON element.
std::string scriptData(const ReportData& data, const std::vector<std::string>& genes, size_t bins) {
    json d;
    d["minBreadth"] = data.minBreadth;
    d["genes"] = genes;
    json samples = json::array();
    for (const SampleRun& b : data.samples) samples.push_back(b.sample);
    d["samples"] = std::move(samples);
    d["heat"] = heatCells(data, genes);
    if (data.withCalls) d["called"] = calledCells(data, genes);
    d["plots"] = plotEntries(data, genes, bins);
    std::string text = d.dump(-1, ' ', false, json::error_handler_t::replace);
    // '<' only occurs inside strings; escaped, no name can end the script element.
    for (size_t p = 0; (p = text.find('<', p)) != std::string::npos; p += 6)
        text.replace(p, 1, "\\u003c");
    return text;
}

// Samples by called genes: each cell the kind of call with its identity.
CallsTable callsTable(const ReportData& data) {
    CallsTable table;
    std::set<std::string> columns;
    for (const SampleRun& b : data.samples) {
        for (const AlleleCall& c : b.calls) columns.insert(callName(data, c));
    }
    table.columns.assign(columns.begin(), columns.end());
    if (table.columns.empty()) return table;
    const std::vector<std::string>& order = table.columns;
    for (const SampleRun& b : data.samples) {
        CallsTable::Row row{b.sample, b.calls.size(), std::vector<std::string>(order.size()),
                            std::vector<const char*>(order.size(), "")};
        for (const AlleleCall& c : b.calls) {
            const size_t k = static_cast<size_t>(
                std::lower_bound(order.begin(), order.end(), callName(data, c)) - order.begin());
            char buf[48];
            const double identity =
                c.length ? 100.0 * (1.0 - static_cast<double>(std::min(c.differences, c.length)) /
                                              static_cast<double>(c.length))
                         : 0.0;
            std::snprintf(buf, sizeof buf, "%s %.1f%%", kindName(c.kind), identity);
            row.cells[k] = buf;
            row.kinds[k] = kindName(c.kind);
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

SampleRow sampleRow(const SampleRun& b) {
    SampleRow row{b.sample, b.file, b.number, 0, 0, {}};
    for (const GeneFigures& g : b.genes) {
        row.genesHit += g.covered > 0;
        if (!g.present) continue;
        ++row.genesPresent;
        if (!row.presentGenes.empty()) row.presentGenes += ' ';
        row.presentGenes += g.gene;
    }
    return row;
}

Page pageOf(const ReportData& data) {
    Page page;
    page.resultDir = data.resultDir;
    page.withDb = data.withDb;
    page.withCalls = data.withCalls;
    page.treeLength = data.treeLength;
    page.dbName = data.dbName;
    page.dbVersion = data.dbVersion;
    page.genes = heatmapGenes(data);
    std::set<std::string> allGenes;
    for (const SampleRun& b : data.samples) {
        for (const GeneFigures& g : b.genes) {
            page.plots += g.present;
            allGenes.insert(g.gene);
        }
    }
    page.allGenes = allGenes.size();
    page.bins = std::clamp(kPlotBudget / std::max<size_t>(page.plots, 1), kMinBins + 40,
                           Profile::kFineBins + 40) -
                40;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", data.minBreadth);
    page.minBreadth = buf;
    if (data.withCalls) page.calls = callsTable(data);
    for (const SampleRun& b : data.samples) page.samples.push_back(sampleRow(b));
    page.scriptData = scriptData(data, page.genes, page.bins);
    return page;
}

// The markup, from the page's data alone.

void writeHead(const Page& page, std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Orvalis report</title>\n<style>"
        << kStyle
        << "</style>\n</head>\n<body>\n<h1>Orvalis report</h1>\n<p class=\"meta\">Result folder "
           "<code>"
        << escaped(page.resultDir) << "</code> &middot; " << page.samples.size() << " sample"
        << (page.samples.size() == 1 ? "" : "s") << " &middot; " << page.genes.size() << " gene"
        << (page.genes.size() == 1 ? "" : "s") << " with hits"
        << (page.withDb ? " of " + std::to_string(page.allGenes) + " in the database and the rows"
                        : "")
        << (page.withCalls ? std::string(" &middot; genes present by the allele calls")
                           : " &middot; a gene is present from a breadth of " + page.minBreadth)
        << "</p>\n";
}

// Samples by called genes: the answer first.
void writeCallsTable(const Page& page, std::ostream& out) {
    const CallsTable& table = page.calls;
    out << "<h2>Calls</h2>\n<p>Best allele of each gene family found, per sample (tree length "
        << page.treeLength << ", database <code>" << escaped(page.dbName) << "</code>, "
        << escaped(page.dbVersion)
        << "). <b>exact</b>: every position of the allele covered by a hit window; <b>variant</b>: "
           "the closest "
           "allele, with the estimated identity (letters at depth 0 taken as differences); "
           "<b>ambiguous</b>: "
           "alleles equally supported, all named (a/b).</p>\n";
    if (table.columns.empty()) {
        out << "<p>No allele called in any sample.</p>\n";
        return;
    }
    out << "<table id=\"calls\" class=\"sortable\">\n<thead><tr><th "
           "data-type=\"text\">Sample</th><th data-type=\"num\">Calls</th>";
    for (const std::string& c : table.columns)
        out << "<th data-type=\"text\">" << escaped(c) << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const CallsTable::Row& row : table.rows) {
        out << "<tr><td>" << escaped(row.sample) << "</td><td class=\"num\">" << row.calls
            << "</td>";
        for (size_t k = 0; k < table.columns.size(); ++k)
            out << "<td class=\"" << row.kinds[k] << "\">" << row.cells[k] << "</td>";
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

void writeSamplesTable(const Page& page, std::ostream& out) {
    out << "<h2>Samples</h2>\n<p>One row per sample (per run, where a file holds several). Click a "
           "column header to sort.</p>\n"
           "<table id=\"samples\" class=\"sortable\">\n<thead><tr><th "
           "data-type=\"text\">Sample</th>"
           "<th data-type=\"text\">File</th><th data-type=\"num\">Block</th><th "
           "data-type=\"num\">Genes hit</th>"
           "<th data-type=\"num\">Genes present</th><th data-type=\"text\">Present "
           "genes</th></tr></thead>\n<tbody>\n";
    for (const SampleRow& row : page.samples) {
        out << "<tr><td>" << escaped(row.sample) << "</td><td>" << escaped(row.file)
            << "</td><td class=\"num\">" << row.number << "</td><td class=\"num\">" << row.genesHit
            << "</td><td class=\"num\">" << row.genesPresent << "</td><td class=\"genes\"><div>"
            << escaped(row.presentGenes) << "</div></td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

void writeBreadth(const Page& page, std::ostream& out) {
    out << "<h2>Breadth</h2>\n";
    if (page.genes.empty()) {
        out << "<p>No gene has a hit in any sample.</p>\n";
        return;
    }
    out << "<p>Share of each gene's positions covered by at least one hit window, genes (rows) "
           "by samples "
           "(columns); genes with a hit in some sample. Cells framed in red are "
        << (page.withCalls ? std::string("called")
                           : "present (breadth at least " + page.minBreadth + ")")
        << "; grey: no rows for the gene in that sample. Hover a cell for its figure.</p>\n"
           "<div class=\"legend\">0 <canvas id=\"heat-legend\" width=\"200\" "
           "height=\"10\"></canvas> 1 "
           "&nbsp;(red mark: "
        << page.minBreadth
        << ")</div>\n<div id=\"heat-wrap\"><canvas id=\"heat\"></canvas><div "
           "id=\"heat-tip\"></div></div>\n";
}

// One folded section per sample; the script draws its plots when it is opened.
void writeDepth(const Page& page, std::ostream& out) {
    out << "<h2>Depth along the present genes</h2>\n<p>Mean depth (windows covering a position) "
           "along each "
           "present gene, in at most "
        << page.bins
        << " bins; a <span class=\"swatch\" style=\"background:#d62728\"></span> red bar under the "
           "axis marks "
           "the stretches holding positions no window covered. Open a sample to draw its "
           "plots.</p>\n";
    const bool open = page.plots <= kOpenPlots;
    for (size_t i = 0; i < page.samples.size(); ++i) {
        const SampleRow& row = page.samples[i];
        out << "<details class=\"sample\" data-s=\"" << i << "\"" << (open ? " open" : "")
            << "><summary>" << escaped(row.sample) << " &middot; " << row.genesPresent
            << " present gene" << (row.genesPresent == 1 ? "" : "s")
            << "</summary><div class=\"plots\"></div></details>\n";
    }
}

void writeScript(const Page& page, std::ostream& out) {
    out << "<script type=\"application/json\" id=\"orvalis-data\">" << page.scriptData
        << "</script>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
}

}  // namespace

std::vector<std::string> heatmapGenes(const ReportData& data) {
    std::set<std::string> genes;
    for (const SampleRun& b : data.samples) {
        for (const GeneFigures& g : b.genes) {
            if (g.covered > 0) genes.insert(g.gene);
        }
    }
    return {genes.begin(), genes.end()};
}

void writeHtml(const ReportData& data, std::ostream& out) {
    const Page page = pageOf(data);
    writeHead(page, out);
    if (page.withCalls) writeCallsTable(page, out);
    writeSamplesTable(page, out);
    writeBreadth(page, out);
    writeDepth(page, out);
    writeScript(page, out);
}
