
(function(){
"use strict";
var body=document.body;
window.addEventListener('error',function(e){body.setAttribute('data-orvalis','error: '+e.message);});
var D=JSON.parse(document.getElementById('orvalis-data').textContent);
var A='0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_',V=new Int32Array(128);
for(var i=0;i<64;i++)V[A.charCodeAt(i)]=i;
function esc(s){return String(s).replace(/[&<>"]/g,function(c){return{'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c];});}

// The families' rows beyond the first ones, from the data, once.
function allFamilies(){
  var F=D.families,b=document.getElementById('families-all');
  if(!F||!b||b.disabled)return;
  b.disabled=true;
  var out=[];
  F.rows.forEach(function(r){
    var cells=new Array(F.columns).fill('<td></td>');
    r[2].forEach(function(c){cells[c[0]]='<td class="'+c[2]+'" title="'+esc(c[3])+'">'+esc(c[1])+'</td>';});
    out.push('<tr><td>'+esc(r[0])+'</td><td class="num">'+r[1]+'</td>'+cells.join('')+'</tr>');
  });
  document.getElementById('families').tBodies[0].insertAdjacentHTML('beforeend',out.join(''));
}
var fa=document.getElementById('families-all');
if(fa)fa.addEventListener('click',allFamilies);

// Sortable tables: click a header, click again to reverse.
Array.prototype.forEach.call(document.querySelectorAll('table.sortable th'),function(th){
  th.addEventListener('click',function(){
    if(th.closest('table').id==='families')allFamilies();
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

// Filter boxes: a table's rows holding the text typed (any cell) stay, the rest hide.
Array.prototype.forEach.call(document.querySelectorAll('input.filter'),function(box){
  var tb=document.getElementById(box.getAttribute('data-table')).tBodies[0];
  box.addEventListener('input',function(){
    if(box.getAttribute('data-table')==='families')allFamilies();
    var q=box.value.toLowerCase();
    Array.prototype.forEach.call(tb.rows,function(r){r.style.display=!q||r.textContent.toLowerCase().indexOf(q)>=0?'':'none';});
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

// The heatmap's rows: with calls the called genes and their close relatives first, the
// rest of the genes with hits on demand.
var rows=D.shown||D.genes.map(function(g,i){return i;});
var more=document.getElementById('heat-all');
if(more)more.addEventListener('click',function(){rows=D.genes.map(function(g,i){return i;});more.disabled=true;heat();});
var tipOn=false;
function heat(){
  var G=rows.map(function(i){return D.genes[i];}),S=D.samples,h=D.heat,c=document.getElementById('heat');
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
  var n=S.length,big=G.length*n>50000,img=null;
  // Past 50,000 cells a rectangle each takes seconds: one pixel a cell, scaled up.
  if(big){
    var off=document.createElement('canvas');off.width=n;off.height=G.length;
    var oc=off.getContext('2d');img=oc.createImageData(n,G.length);
    for(var i=0;i<G.length;i++)for(var j=0;j<n;j++){
      var k=2*(rows[i]*n+j),v=V[h.charCodeAt(k)]*64+V[h.charCodeAt(k+1)],t=Math.max(0,Math.min(1,v/4000)),o=4*(i*n+j);
      if(v===4095){img.data[o]=238;img.data[o+1]=238;img.data[o+2]=238;}
      else{img.data[o]=Math.round(247-239*t);img.data[o+1]=Math.round(251-203*t);img.data[o+2]=Math.round(255-148*t);}
      img.data[o+3]=255;
    }
    oc.putImageData(img,0,0);x.imageSmoothingEnabled=false;x.drawImage(off,lw,tw,n*cell,G.length*cell);
  }
  for(var i=0;i<G.length;i++)for(var j=0;j<n;j++){
    var gi=rows[i],k=2*(gi*n+j),v=V[h.charCodeAt(k)]*64+V[h.charCodeAt(k+1)];
    if(!big){
      x.fillStyle=v===4095?'#eee':colour(v/4000);
      x.fillRect(lw+j*cell,tw+i*cell,Math.max(1,cell-1),Math.max(1,cell-1));
    }
    var called=D.called?D.called.charCodeAt(gi*n+j)===49:v/4000>=D.minBreadth-1e-9;
    if(cell>=6&&v!==4095&&called){x.strokeStyle='#d62728';x.lineWidth=1;x.strokeRect(lw+j*cell+.5,tw+i*cell+.5,cell-2,cell-2);}
  }
  var tip=document.getElementById('heat-tip');
  heat.at={lw:lw,tw:tw,cell:cell,G:G};
  if(tipOn)return;
  tipOn=true;
  c.addEventListener('mousemove',function(e){
    var a=heat.at,lw=a.lw,tw=a.tw,cell=a.cell,G=a.G;
    var b=c.getBoundingClientRect(),j=Math.floor((e.clientX-b.left-lw)/cell),i=Math.floor((e.clientY-b.top-tw)/cell);
    if(i<0||j<0||i>=G.length||j>=n){tip.style.display='none';return;}
    var k=2*(rows[i]*n+j),v=V[h.charCodeAt(k)]*64+V[h.charCodeAt(k+1)];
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
body.setAttribute('data-width',String(document.documentElement.scrollWidth));
})();
