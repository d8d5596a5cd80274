// Stands in for the interface while it is being built: shows that the bridge answers.
const status = document.querySelector('[data-test="status"]');
window.App.GetAppInfo().then(
  (info) => { status.textContent = `${info.productName} ${info.version}`; },
  (err) => { status.textContent = err.message; },
);
