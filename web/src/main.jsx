document.getElementById('root').textContent = 'Recollectar';
